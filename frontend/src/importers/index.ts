// The importers and the Postman exporter as one DOM-free module: the page
// imports from here only.
//
// Importing: `convertImport(text, {name, format})` gives the preview's result
// or throws an Error whose message is shown as is. Hand the result to the core
// with `importCall(result)`, which picks the method:
//   - `import_environments` {environments, secrets, source} when the result is
//     environments alone (no request, folder or global): they are added to the
//     open workspace; select the first of the answer's `importedEnvironmentIds`.
//     Every secret of such a result carries an environment scope.
//   - `import_workspace` {workspace, report, secrets, source, discardChanges:
//     true} for everything else, so globals and their private values are kept;
//     select the new workspace's first request.
// `importMethod(result)` tells which one without building the parameters.
//
// Exporting: `exportPostman(workspace)` gives the collection, one Postman
// environment file content per environment and the report; `postmanFiles`
// turns that into the files to save side by side (collection first).
export { convertImport, importCall, importMethod } from './convert';
export { exportPostman, postmanFiles } from './postmanExport';
export type { PostmanExport } from './postmanExport';
export * from './types';
