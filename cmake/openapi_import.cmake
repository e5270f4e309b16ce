# openapi_import tests (see the files they run).
