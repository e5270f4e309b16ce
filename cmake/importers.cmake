# importers tests (see the files they run).
