-- wrk script: POST /rpc state_revision with the bearer token from the environment.
wrk.method = "POST"
wrk.body = '{"method":"state_revision"}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer " .. os.getenv("CORVANE_SERVER_TOKEN")
