// The script prelude: builds the Postman-compatible `pm` interface (plus `postman`, `console`, `require` and a
// few legacy globals) on top of the sandbox's natives, then removes the natives so user code cannot reach them.
//
// Contract with the sandbox (it compiles this file as non-strict global code, after "chai-4.5.0.js" has set the
// global `chai`, and before the user's code):
//   __kivInput           a text (or a function returning it): the run's context as JSON: `phase`, `request`,
//                        `response`, `environment`, `collectionVariables`, `globals`, `variables`, and optionally
//                        `info` = {requestName: text, iteration: number} for `pm.info` (absent: "" and 0).
//   __kivSecret(value)   registers the text form of value as private; may throw a TypeError at its limits.
//   __kivLog(level, listJson)   records one console line; may throw a TypeError.
//   __kivTest(testJson)  records one test {name, passed, skipped, error, expected?, actual?}; may throw.
//   __kivSend(requestJson) -> text: {"response": {...}} | {"error": text} | {"compatibility": text}.
// The prelude deletes those five globals and defines `__kivSnapshot()`, which returns the JSON text of
// {request: {method, url, headers, body}, environment, collectionVariables, globals, variables, nextRequest,
// nextRequestSet}.
//
// The engine is QuickJS 2021-03-27: keep to ES2020.
(function () {
  'use strict';

  const global = globalThis;
  const chai = global.chai;
  const jsonStringify = JSON.stringify;
  const jsonParse = JSON.parse;

  const rawInput = typeof global.__kivInput === 'function' ? global.__kivInput() : global.__kivInput;
  const nativeSecret = global.__kivSecret;
  const nativeLog = global.__kivLog;
  const nativeTest = global.__kivTest;
  const nativeSend = global.__kivSend;
  for (const name of ['__kivInput', '__kivSecret', '__kivLog', '__kivTest', '__kivSend']) {
    Reflect.deleteProperty(global, name);
  }

  // ---- messages, shared helpers ----------------------------------------------------------------------------

  const kMaxValueChars = 1048576;
  const kPhaseSuffix = ' (pre-request 단계에서만 변경 가능)';
  const Message = Object.freeze({
    kVariableName: '변수 이름을 확인하세요.',
    kVariableValue: '변수 값은 최대 1MiB의 JSON 값이어야 합니다.',
    kHeaderItem: '헤더 이름과 값을 확인하세요.',
    kTestCallback: 'pm.test 콜백이 필요합니다.',
    kNextRequestType: '다음 요청은 이름/ID 또는 null로 지정하세요.',
    kNextRequestLength: '다음 요청 이름이 너무 깁니다.',
    kSendRequest: '추가 요청을 확인하세요.',
    kBodyValue: '본문 값을 확인하세요.',
    kReferenceDepth: '변수 참조가 너무 깊습니다.',
    kReferenceValueSize: '변수 값이 너무 큽니다.',
    kReferenceCount: '변수 참조가 너무 많습니다.',
    kReferenceMissing: '변수 값을 입력하세요: ',
    kReferenceCycle: '변수가 서로 순환 참조합니다: ',
    kReferenceResult: '변수 참조 또는 크기를 확인하세요.',
    kBase64Latin1: 'btoa: Latin-1 범위 밖의 문자는 인코딩할 수 없습니다.',
    kBase64Invalid: 'atob: 올바른 base64 텍스트가 아닙니다.',
  });

  // Errors the prelude raised for unsupported members or phase violations. pm.test lets these through instead of
  // recording them as failed checks, so a script never passes by touching something that does nothing.
  const compatibilityErrors = new WeakSet();
  function compatibilityError(path, suffix) {
    const error = new Error('CompatibilityError: 지원하지 않는 스크립트 API: ' + path + (suffix || ''));
    error.name = 'CompatibilityError';
    compatibilityErrors.add(error);
    return error;
  }

  function textOf(value) {
    return value === undefined || value === null ? '' : String(value);
  }
  function isObject(value) {
    return value !== null && typeof value === 'object';
  }
  function hasOwn(object, key) {
    return Object.prototype.hasOwnProperty.call(object, key);
  }
  // Sets an own data member, even for names such as "__proto__" that plain assignment treats specially.
  function setOwn(object, key, value) {
    Object.defineProperty(object, key, { value: value, writable: true, enumerable: true, configurable: true });
  }
  function jsonCopy(value) {
    const text = jsonStringify(value);
    return text === undefined ? undefined : jsonParse(text);
  }
  function objectCopy(value) {
    return isObject(value) && !Array.isArray(value) ? jsonCopy(value) : {};
  }

  // Wraps an interface object so that reading a member it lacks, or writing one without a setter, throws the
  // compatibility error naming path.member. `then` reads as undefined so awaiting an interface object yields it.
  function guard(target, path) {
    return new Proxy(target, {
      get(object, key, receiver) {
        if (typeof key === 'symbol') return Reflect.get(object, key, receiver);
        if (key === 'then') return undefined;
        if (!(key in object)) throw compatibilityError(path + '.' + key);
        return Reflect.get(object, key, receiver);
      },
      set(object, key, value, receiver) {
        if (typeof key !== 'symbol' && !hasSetter(object, key)) throw compatibilityError(path + '.' + key);
        return Reflect.set(object, key, value, receiver);
      },
      defineProperty(object, key) {
        throw compatibilityError(path + '.' + String(key));
      },
      deleteProperty(object, key) {
        throw compatibilityError(path + '.' + String(key));
      },
    });
  }
  function hasSetter(object, key) {
    for (let o = object; o !== null; o = Object.getPrototypeOf(o)) {
      const descriptor = Object.getOwnPropertyDescriptor(o, key);
      if (descriptor) return typeof descriptor.set === 'function';
    }
    return false;
  }

  // ---- input, phase, stores ------------------------------------------------------------------------------

  const parsedInput = typeof rawInput === 'string' ? jsonParse(rawInput) : null;
  const input = isObject(parsedInput) ? parsedInput : {};
  const phase = input.phase;
  const isPreRequest = phase === 'pre' || phase === 'pre-request' || phase === 'prerequest';

  function requirePreRequest(path) {
    if (!isPreRequest) throw compatibilityError(path, kPhaseSuffix);
  }

  const kPrivateName =
    /^(authorization|proxy[-_]?authorization|cookie|set[-_]?cookie|password|passwd|secret|api[-_]?key|x[-_]?api[-_]?key)$/i;
  function isPrivateName(name) {
    return kPrivateName.test(name) || /token$/i.test(name);
  }

  const stores = {
    globals: objectCopy(input.globals),
    collectionVariables: objectCopy(input.collectionVariables),
    environment: objectCopy(input.environment),
    variables: objectCopy(input.variables),
  };
  // Later stores win in the merged view that pm.variables reads.
  const mergeOrder = ['globals', 'collectionVariables', 'environment', 'variables'];
  function mergedView() {
    const merged = {};
    for (const name of mergeOrder) {
      const store = stores[name];
      for (const key of Object.keys(store)) setOwn(merged, key, store[key]);
    }
    return merged;
  }

  for (const name of mergeOrder) {
    const store = stores[name];
    for (const key of Object.keys(store)) {
      if (isPrivateName(key) && typeof store[key] === 'string') nativeSecret(store[key]);
    }
  }

  // ---- replaceIn ----------------------------------------------------------------------------------------------

  const kMaxReferenceDepth = 32;
  const kMaxExpansions = 20000;

  // Expands {{name}} references against values. Each reference is expanded afresh (no cache), so the expansion
  // count bounds exponential fan-out; an intermediate result past the size bound fails at once rather than
  // building a huge text that the final check would refuse anyway.
  function replaceIn(template, values) {
    const pending = new Set();
    let expansions = 0;
    function expand(value, depth) {
      if (depth > kMaxReferenceDepth) throw new Error(Message.kReferenceDepth);
      const text = String(value);
      if (text.length > kMaxValueChars) throw new Error(Message.kReferenceValueSize);
      let grown = text.length;
      return text.replace(/\{\{([^{}]+)\}\}/g, function (match, rawName) {
        const name = rawName.trim();
        expansions += 1;
        if (expansions > kMaxExpansions) throw new Error(Message.kReferenceCount);
        if (!hasOwn(values, name)) throw new Error(Message.kReferenceMissing + name);
        if (pending.has(name)) throw new Error(Message.kReferenceCycle + name);
        pending.add(name);
        const inserted = expand(values[name], depth + 1);
        pending.delete(name);
        grown += inserted.length - match.length;
        if (grown > kMaxValueChars) throw new Error(Message.kReferenceResult);
        return inserted;
      });
    }
    const result = expand(template, 0);
    if (result.length > kMaxValueChars || result.indexOf('{{') !== -1) throw new Error(Message.kReferenceResult);
    return result;
  }

  // ---- variable scopes ----------------------------------------------------------------------------------------

  const kReservedNames = ['__proto__', 'constructor', 'prototype'];

  // A scope writes its own store; `read` gives the values it reads (its store, or the merged view).
  function makeScope(storeName, read, path) {
    const store = stores[storeName];
    return guard({
      get(key) {
        const values = read();
        const name = String(key);
        return hasOwn(values, name) ? jsonCopy(values[name]) : undefined;
      },
      has(key) {
        return hasOwn(read(), String(key));
      },
      set(key, value) {
        const name = String(key);
        if (name.length > 200 || kReservedNames.indexOf(name) !== -1) throw new Error(Message.kVariableName);
        let text;
        try {
          text = jsonStringify(value);
        } catch (error) {
          text = undefined;
        }
        if (typeof text !== 'string' || text.length > kMaxValueChars) throw new Error(Message.kVariableValue);
        // Registered before it is stored: a value the sandbox refuses to hold as private is not kept either.
        if (isPrivateName(name) && typeof value === 'string') nativeSecret(value);
        setOwn(store, name, jsonParse(text));
      },
      unset(key) {
        const name = String(key);
        if (hasOwn(store, name)) delete store[name];
      },
      toObject() {
        return jsonCopy(read());
      },
      replaceIn(template) {
        return replaceIn(template, read());
      },
    }, path);
  }

  function ownStore(name) {
    return function () {
      return stores[name];
    };
  }

  // ---- header lists ---------------------------------------------------------------------------------------------

  const NameMatch = Object.freeze({ kIgnoreCase: 'ignore-case', kExact: 'exact' });

  function itemFrom(source) {
    return {
      key: textOf(source.key),
      value: textOf(source.value),
      disabled: source.disabled === true || source.enabled === false,
    };
  }
  function itemsFrom(source) {
    if (Array.isArray(source)) return source.filter(isObject).map(itemFrom);
    if (!isObject(source)) return [];
    return Object.keys(source).map(function (key) {
      return { key: key, value: textOf(source[key]), disabled: false };
    });
  }
  function parseItem(item) {
    if (typeof item === 'string') {
      const colon = item.indexOf(':');
      if (colon <= 0) throw new Error(Message.kHeaderItem);
      return { key: item.slice(0, colon).trim(), value: item.slice(colon + 1).trim(), disabled: false };
    }
    if (isObject(item) && item.key !== undefined && item.key !== null) return itemFrom(item);
    throw new Error(Message.kHeaderItem);
  }
  function itemCopy(item) {
    return item.disabled
      ? { key: item.key, value: item.value, disabled: true, enabled: false }
      : { key: item.key, value: item.value };
  }

  // A name/value list (request headers, response headers, form fields). `beforeChange` throws when the list may
  // not change; `items` is the live array the snapshot reads.
  function makeHeaderList(items, match, beforeChange) {
    const normal = match === NameMatch.kExact
      ? function (name) { return String(name); }
      : function (name) { return String(name).toLowerCase(); };
    function named(name) {
      const wanted = normal(name);
      return function (item) { return normal(item.key) === wanted; };
    }
    return guard({
      get(name) {
        const isNamed = named(name);
        const found = items.find(function (item) { return !item.disabled && isNamed(item); });
        return found ? found.value : undefined;
      },
      has(name) {
        const isNamed = named(name);
        return items.some(function (item) { return !item.disabled && isNamed(item); });
      },
      add(item) {
        beforeChange();
        items.push(parseItem(item));
      },
      upsert(item) {
        beforeChange();
        const parsed = parseItem(item);
        const at = items.findIndex(named(parsed.key));
        if (at === -1) items.push(parsed);
        else items[at] = parsed;
      },
      remove(name) {
        beforeChange();
        const isNamed = named(name);
        for (let i = items.length - 1; i >= 0; i -= 1) {
          if (isNamed(items[i])) items.splice(i, 1);
        }
      },
      each(callback) {
        items.map(itemCopy).forEach(function (item) { callback(item); });
      },
      all() {
        return items.map(itemCopy);
      },
      toJSON() {
        return items.map(itemCopy);
      },
      toObject() {
        const object = {};
        for (const item of items) setOwn(object, item.key, item.value);
        return object;
      },
    }, 'headers');
  }

  // ---- response ---------------------------------------------------------------------------------------------------

  // Raises a chai assertion error (message with #{exp}/#{act} placeholders, expected and actual recorded) unless ok.
  function assertThat(ok, message, expected, actual) {
    new chai.Assertion(actual).assert(ok, message, message, expected, actual, true);
  }

  function makeResponse(source) {
    const data = isObject(source) ? source : {};
    const code = data.code === undefined || data.code === null ? 0 : Number(data.code);
    const body = textOf(data.body);
    const headerItems = itemsFrom(data.headers);
    function parseBody() {
      return jsonParse(body);
    }
    // The body as JSON, or a failed assertion. The parser's own message is left out: it differs between engines.
    function parsedBody() {
      try {
        return parseBody();
      } catch (error) {
        assertThat(false, 'expected response body to be valid JSON', undefined, undefined);
      }
      return undefined;
    }
    function statusClass(low, label) {
      assertThat(code >= low && code < low + 100, 'expected response code to be #{exp} but found #{act}', label, code);
      return true;
    }
    const response = {
      code: code,
      status: textOf(data.status),
      responseTime: data.responseTime === undefined || data.responseTime === null ? 0 : Number(data.responseTime),
      text() { return body; },
      json() { return parseBody(); },
      headers: makeHeaderList(headerItems, NameMatch.kIgnoreCase, function () {
        throw compatibilityError('pm.response.headers 변경');
      }),
    };
    const to = {};
    const have = guard({
      status(expected) {
        assertThat(code === expected, 'expected response to have status code #{exp} but got #{act}', expected, code);
        return guardedTo;
      },
      header(name, expected) {
        const list = response.headers;
        assertThat(list.has(name), 'expected response to have header #{exp}', String(name), undefined);
        if (arguments.length > 1) {
          const value = list.get(name);
          assertThat(value === expected, 'expected response header ' + String(name) + ' to be #{exp} but got #{act}',
            expected, value);
        }
        return guardedTo;
      },
      jsonBody(expected) {
        const parsed = parsedBody();
        if (arguments.length > 0) chai.expect(parsed).to.deep.equal(expected);
        return guardedTo;
      },
    }, 'pm.response.to.have');
    const beTarget = {
      get json() {
        parsedBody();
        return true;
      },
      get ok() {
        assertThat(code === 200, 'expected response to have status code #{exp} but got #{act}', 200, code);
        return true;
      },
      get success() { return statusClass(200, '2XX'); },
      get clientError() { return statusClass(400, '4XX'); },
      get serverError() { return statusClass(500, '5XX'); },
    };
    const be = guard(beTarget, 'pm.response.to.be');
    to.have = have;
    to.be = be;
    const guardedTo = guard(to, 'pm.response.to');
    response.to = guardedTo;
    return guard(response, 'pm.response');
  }

  // ---- request ----------------------------------------------------------------------------------------------------

  const inputRequest = isObject(input.request) ? input.request : {};
  const inputBody = isObject(inputRequest.body) ? jsonCopy(inputRequest.body) : { mode: 'none' };
  const inputBodyMode = inputBody.mode;
  const request = {
    method: inputRequest.method === undefined || inputRequest.method === null ? 'GET' : String(inputRequest.method),
    url: textOf(inputRequest.url),
    headers: itemsFrom(inputRequest.headers),
    description: inputBody,
    mode: inputBodyMode === 'json' || inputBodyMode === 'text' ? 'raw' : textOf(inputBodyMode) || 'none',
    raw: inputBody.raw !== undefined && inputBody.raw !== null ? String(inputBody.raw) : textOf(inputBody.text),
    fields: itemsFrom(inputBody.urlencoded !== undefined && inputBody.urlencoded !== null
      ? inputBody.urlencoded : inputBody.fields),
    query: '',
    variables: '{}',
  };
  (function () {
    const graphql = isObject(inputBody.graphql) ? inputBody.graphql : {};
    const query = graphql.query !== undefined && graphql.query !== null ? graphql.query : inputBody.query;
    const variables = graphql.variables !== undefined && graphql.variables !== null
      ? graphql.variables : inputBody.variables;
    request.query = textOf(query);
    if (variables !== undefined && variables !== null) request.variables = variables;
  })();

  // GraphQL variables are kept as JSON text; what JSON cannot write (undefined, a function) means none.
  function graphqlVariables(value) {
    if (typeof value === 'string') return value;
    const text = jsonStringify(value);
    return text === undefined ? '{}' : text;
  }

  function bodySnapshot() {
    const body = jsonCopy(request.description) || {};
    body.mode = request.mode === 'raw' ? (inputBodyMode === 'json' ? 'json' : 'text') : request.mode;
    body.text = request.raw;
    body.raw = request.raw;
    if (request.mode === 'urlencoded') {
      body.fields = request.fields.map(itemCopy);
      body.urlencoded = request.fields.map(itemCopy);
    } else if (request.mode === 'graphql') {
      body.query = request.query;
      body.variables = request.variables;
      body.graphql = { query: request.query, variables: request.variables };
    }
    return body;
  }

  function updateBody(value) {
    requirePreRequest('pm.request.body.update');
    if (typeof value === 'string') {
      request.raw = value;
      request.mode = 'raw';
      return;
    }
    if (!isObject(value)) throw new Error(Message.kBodyValue);
    if (value.mode !== undefined) request.mode = textOf(value.mode);
    if (value.raw !== undefined) request.raw = textOf(value.raw);
    else if (value.text !== undefined) request.raw = textOf(value.text);
    const fields = value.urlencoded !== undefined ? value.urlencoded : value.fields;
    if (fields !== undefined) request.fields.splice(0, request.fields.length, ...itemsFrom(fields));
    const graphql = isObject(value.graphql) ? value.graphql
      : (value.query !== undefined || value.variables !== undefined ? value : null);
    if (graphql !== null) {
      if (graphql.query !== undefined) request.query = textOf(graphql.query);
      if (graphql.variables !== undefined) request.variables = graphqlVariables(graphql.variables);
    }
    for (const key of Object.keys(value)) {
      if (key !== 'mode' && key !== 'raw' && key !== 'text') setOwn(request.description, key, jsonCopy(value[key]));
    }
  }

  function makeUrl() {
    return guard({
      toString() { return request.url; },
      toJSON() { return request.url; },
      valueOf() { return request.url; },
      update(value) {
        requirePreRequest('pm.request.url.update');
        request.url = textOf(value);
      },
    }, 'pm.request.url');
  }

  const requestHeaders = makeHeaderList(request.headers, NameMatch.kIgnoreCase, function () {
    requirePreRequest('pm.request.headers');
  });
  const formFields = makeHeaderList(request.fields, NameMatch.kExact, function () {
    requirePreRequest('pm.request.body.urlencoded');
  });

  const pmRequest = guard({
    get method() { return request.method; },
    set method(value) {
      requirePreRequest('pm.request.method');
      request.method = textOf(value).toUpperCase();
    },
    get url() { return makeUrl(); },
    set url(value) {
      requirePreRequest('pm.request.url');
      request.url = textOf(value);
    },
    headers: requestHeaders,
    body: guard({
      get mode() { return request.mode; },
      set mode(value) {
        requirePreRequest('pm.request.body.mode');
        request.mode = textOf(value);
      },
      get raw() { return request.raw; },
      set raw(value) {
        requirePreRequest('pm.request.body.raw');
        request.raw = textOf(value);
        request.mode = 'raw';
      },
      urlencoded: formFields,
      graphql: guard({
        get query() { return request.query; },
        set query(value) {
          requirePreRequest('pm.request.body.graphql');
          request.query = textOf(value);
        },
        get variables() { return request.variables; },
        set variables(value) {
          requirePreRequest('pm.request.body.graphql');
          request.variables = graphqlVariables(value);
        },
      }, 'pm.request.body.graphql'),
      update: updateBody,
      toJSON() { return bodySnapshot(); },
      toString() { return request.raw; },
    }, 'pm.request.body'),
  }, 'pm.request');

  // ---- tests ------------------------------------------------------------------------------------------------------

  let testCount = 0;

  // Test records cross to the native as JSON; a value that JSON cannot carry is sent as its text form.
  function portable(value) {
    try {
      const copy = jsonCopy(value);
      return copy === undefined ? textOf(value) : copy;
    } catch (error) {
      return textOf(value);
    }
  }
  function errorText(error) {
    if (error === undefined || error === null) return '';
    if (isObject(error) && error.message !== undefined && error.message !== null) return String(error.message);
    return String(error);
  }
  function recordTest(name, passed, skipped, error) {
    const record = { name: String(name), passed: passed, skipped: skipped, error: errorText(error) };
    if (isObject(error)) {
      if (error.expected !== undefined) record.expected = portable(error.expected);
      if (error.actual !== undefined) record.actual = portable(error.actual);
    }
    nativeTest(jsonStringify(record));
    testCount += 1;
  }

  function test(name, callback) {
    if (typeof callback !== 'function') throw new TypeError(Message.kTestCallback);
    if (callback.length > 0) throw compatibilityError('pm.test done 콜백 (동기 검사만 지원)');
    let failure = null;
    try {
      const returned = callback();
      if ((isObject(returned) || typeof returned === 'function') && typeof returned.then === 'function') {
        throw compatibilityError('비동기 pm.test');
      }
    } catch (error) {
      if (compatibilityErrors.has(error)) throw error;
      failure = { error: error };
    }
    recordTest(name, failure === null, false, failure === null ? undefined : failure.error);
    return pm;
  }
  test.skip = function (name) {
    recordTest(name, true, true, undefined);
    return pm;
  };
  test.index = function () {
    return testCount;
  };

  // ---- next request, sendRequest ------------------------------------------------------------------------------------

  let nextRequest = null;
  let nextRequestSet = false;
  function setNextRequest(value) {
    if (value !== null && typeof value !== 'string') throw new Error(Message.kNextRequestType);
    if (typeof value === 'string' && value.length > 200) throw new Error(Message.kNextRequestLength);
    nextRequest = value;
    nextRequestSet = true;
  }

  function sendRequest(options, callback) {
    let outgoing;
    if (typeof options === 'string') {
      outgoing = { url: options };
    } else if (isObject(options)) {
      try {
        outgoing = jsonCopy(options);
      } catch (error) {
        throw new Error(Message.kSendRequest);
      }
    } else {
      throw new Error(Message.kSendRequest);
    }
    outgoing.method = outgoing.method === undefined || outgoing.method === null
      ? 'GET' : String(outgoing.method).toUpperCase();
    outgoing.url = textOf(outgoing.url);
    if (outgoing.headers === undefined && outgoing.header !== undefined) outgoing.headers = outgoing.header;
    delete outgoing.header;
    // Headers cross as {key, value} texts: an object becomes a list, list items get text keys and values.
    if (Array.isArray(outgoing.headers)) {
      outgoing.headers = outgoing.headers.map(function (item) { return isObject(item) ? itemCopy(itemFrom(item)) : item; });
    } else if (isObject(outgoing.headers)) {
      outgoing.headers = itemsFrom(outgoing.headers).map(itemCopy);
    }
    const answer = jsonParse(nativeSend(jsonStringify(outgoing)));
    if (answer.compatibility !== undefined) throw compatibilityError(String(answer.compatibility));
    const hasCallback = typeof callback === 'function';
    if (answer.error !== undefined) {
      const error = new Error(String(answer.error));
      if (hasCallback) {
        callback(error, null);
        return undefined;
      }
      return Promise.reject(error);
    }
    const response = makeResponse(answer.response);
    if (hasCallback) {
      callback(null, response);
      return undefined;
    }
    return Promise.resolve(response);
  }

  // ---- pm and the other globals ---------------------------------------------------------------------------------

  const inputInfo = isObject(input.info) ? input.info : {};
  const inputResponse = makeResponse(input.response);

  const pm = guard({
    test: guard(test, 'pm.test'),
    expect: chai.expect,
    response: inputResponse,
    request: pmRequest,
    environment: makeScope('environment', ownStore('environment'), 'pm.environment'),
    collectionVariables: makeScope('collectionVariables', ownStore('collectionVariables'), 'pm.collectionVariables'),
    globals: makeScope('globals', ownStore('globals'), 'pm.globals'),
    variables: makeScope('variables', mergedView, 'pm.variables'),
    execution: guard({ setNextRequest: setNextRequest }, 'pm.execution'),
    sendRequest: sendRequest,
    info: guard({
      requestName: textOf(inputInfo.requestName),
      iteration: typeof inputInfo.iteration === 'number' ? inputInfo.iteration : 0,
      eventName: isPreRequest ? 'prerequest' : 'test',
    }, 'pm.info'),
  }, 'pm');

  // Console arguments cross to the native as JSON copies; what JSON cannot carry (and errors, which JSON would
  // show as {}) is sent as its text form.
  function logArgument(value) {
    if (value instanceof Error) return String(value);
    try {
      const copy = jsonCopy(value);
      return copy === undefined ? String(value) : copy;
    } catch (error) {
      try {
        return String(value);
      } catch (ignored) {
        return Object.prototype.toString.call(value);
      }
    }
  }
  function logMethod(level) {
    return function () {
      const values = Array.prototype.map.call(arguments, logArgument);
      nativeLog(level, jsonStringify(values));
    };
  }

  // Legacy globals of older collections: `tests[name] = passed` records a test at once.
  const legacyTests = new Proxy({}, {
    set(object, key, value) {
      if (typeof key === 'symbol') return Reflect.set(object, key, value);
      setOwn(object, key, value);
      recordTest(key, Boolean(value), false, undefined);
      return true;
    },
  });

  const kBase64Alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  function btoa(value) {
    const text = String(value);
    let out = '';
    for (let i = 0; i < text.length; i += 3) {
      const codes = [text.charCodeAt(i), text.charCodeAt(i + 1), text.charCodeAt(i + 2)];
      for (let j = 0; j < 3 && i + j < text.length; j += 1) {
        if (codes[j] > 0xff) throw new Error(Message.kBase64Latin1);
      }
      const count = Math.min(3, text.length - i);
      const bits = (codes[0] << 16) | ((count > 1 ? codes[1] : 0) << 8) | (count > 2 ? codes[2] : 0);
      out += kBase64Alphabet[(bits >> 18) & 63] + kBase64Alphabet[(bits >> 12) & 63] +
        (count > 1 ? kBase64Alphabet[(bits >> 6) & 63] : '=') + (count > 2 ? kBase64Alphabet[bits & 63] : '=');
    }
    return out;
  }
  // Forgiving decoding: ASCII whitespace ignored, padding optional.
  function atob(value) {
    let text = String(value).replace(/[\t\n\f\r ]+/g, '');
    if (text.length % 4 === 0) text = text.replace(/={1,2}$/, '');
    if (text.length % 4 === 1 || /[^A-Za-z0-9+/]/.test(text)) throw new Error(Message.kBase64Invalid);
    let out = '';
    let bits = 0;
    let held = 0;
    for (let i = 0; i < text.length; i += 1) {
      bits = (bits << 6) | kBase64Alphabet.indexOf(text[i]);
      held += 6;
      if (held >= 8) {
        held -= 8;
        out += String.fromCharCode((bits >> held) & 0xff);
      }
    }
    return out;
  }

  global.pm = pm;
  global.postman = guard({
    setNextRequest: setNextRequest,
    setEnvironmentVariable(key, value) { pm.environment.set(key, value); },
    getEnvironmentVariable(key) { return pm.environment.get(key); },
  }, 'postman');
  global.console = guard({
    log: logMethod('log'),
    info: logMethod('info'),
    warn: logMethod('warn'),
    error: logMethod('error'),
    debug: logMethod('debug'),
  }, 'console');
  global.require = function (name) {
    if (name === 'chai') return chai;
    throw compatibilityError('require(' + String(name) + ')');
  };
  global.tests = legacyTests;
  global.responseBody = inputResponse.text();
  global.responseCode = guard({ code: inputResponse.code, name: inputResponse.status }, 'responseCode');
  global.atob = atob;
  global.btoa = btoa;

  global.__kivSnapshot = function () {
    return jsonStringify({
      request: {
        method: request.method,
        url: request.url,
        headers: request.headers.map(itemCopy),
        body: bodySnapshot(),
      },
      environment: stores.environment,
      collectionVariables: stores.collectionVariables,
      globals: stores.globals,
      variables: stores.variables,
      nextRequest: nextRequest,
      nextRequestSet: nextRequestSet,
    });
  };
})();
