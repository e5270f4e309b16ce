// Stands in for the script prelude in a build that does not have it yet: it
// only keeps the engine's contract (removes the natives, defines the snapshot).
(function () {
  'use strict';
  const input = JSON.parse(globalThis.__kivInput);
  for (const name of ['__kivInput', '__kivSecret', '__kivLog', '__kivTest', '__kivSend']) delete globalThis[name];
  globalThis.__kivSnapshot = function () {
    return JSON.stringify({
      request: input.request || {}, environment: input.environment || {},
      collectionVariables: input.collectionVariables || {}, globals: input.globals || {},
      variables: input.variables || {}, nextRequest: null, nextRequestSet: false,
    });
  };
})();
