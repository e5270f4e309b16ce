# panels tests (see the files they run).
