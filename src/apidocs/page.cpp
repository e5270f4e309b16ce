/*
 * Holds the two fixed texts of a documentation folder. IndexPage copies the HTML page and replaces
 * its one marker with the compact JSON of the OpenAPI document, so the viewer script gets the spec
 * inline as an object literal. ReadmeText hands out the read-me as a view of a constant.
 */
#include "apidocs/page.h"

namespace corvane::apidocs {

namespace {

// The marker appears exactly once in kPage, as the value of spec, so the first find lands on that
// spot.
constexpr std::string_view kMarker = "__OPENAPI_JSON__";

// The viewer script and stylesheet load by relative names, so they must sit beside index.html.
// persistAuthorization false keeps authorization entered in the viewer from being saved by the
// browser.
constexpr std::string_view kPage = R"(<!doctype html>
<html lang="ko">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Corvane · API documentation</title>
<link rel="stylesheet" href="swagger-ui.css">
<style>
body { margin: 0; background: #fafafa; }
.api-note { font: 14px/1.6 system-ui, sans-serif; padding: 16px 24px; background: #eef3ff; color: #24324b; }
.api-note a { color: inherit; }
</style>
</head>
<body>
<aside class="api-note">Corvane에서 만든 API 문서 · Swagger UI 5.34.0<br>Try it out은 이 브라우저에서 실제 API 요청을 보냅니다. 대상 서버가 이 문서의 출처에 대한 CORS 접근을 허용해야 하며, HTTPS 문서에서 HTTP API 호출은 브라우저가 차단할 수 있습니다. 인증 비밀값은 내보내지 않습니다. <a href="openapi.json">OpenAPI JSON</a> · <a href="LICENSE">라이선스</a> · <a href="NOTICE">고지</a></aside>
<div id="swagger-ui"></div>
<script src="swagger-ui-bundle.js"></script>
<script>
window.ui = SwaggerUIBundle({
  spec: __OPENAPI_JSON__,
  dom_id: '#swagger-ui',
  deepLinking: true,
  validatorUrl: null,
  persistAuthorization: false,
  tryItOutEnabled: false,
  displayRequestDuration: true,
  presets: [SwaggerUIBundle.presets.apis]
});
</script>
</body>
</html>
)";

constexpr std::string_view kReadme =
    "Corvane — static API documentation\n"
    "\n"
    "Open index.html to read the embedded API definition. All renderer assets are local.\n"
    "Serve this entire directory with any static HTTP server for normal browser use.\n"
    "Try it out sends requests from the viewer's browser: the target API must allow\n"
    "the documentation origin through CORS. Browser HTTPS/mixed-content rules apply.\n"
    "No authentication credentials, local secrets, run results or scripts are exported.\n"
    "No GitHub Actions workflow or permanent backend is required or generated.\n"
    "\n"
    "Swagger UI 5.34.0 — Apache-2.0. See LICENSE and NOTICE.\n"
    "The definition is a supported-field reconstruction, not a complete OpenAPI validator.\n";

}  // namespace

std::string IndexPage(const base::Json& document) {
  std::string page(kPage);
  // The JSON goes in unquoted, as a script literal, and only the first occurrence of the marker is
  // replaced.
  page.replace(page.find(kMarker), kMarker.size(), base::WriteJson(document));
  return page;
}

// The view refers to a constant with static storage, so it stays valid for the whole program.
std::string_view ReadmeText() { return kReadme; }

}  // namespace corvane::apidocs
