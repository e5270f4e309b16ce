// The importers and the Postman exporter as one DOM-free module: the page
// imports from here only.
export { convertImport } from './convert';
export { exportPostman } from './postmanExport';
export type { PostmanExport } from './postmanExport';
export * from './types';
