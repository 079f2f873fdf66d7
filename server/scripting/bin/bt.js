// Bootstrap script of the server's JavaScript runtime. The server stores it
// stripped (tabs and pairs of spaces removed), so it keeps to ASCII, has no
// tab or doubled space inside a string and never two spaces between words.
(function () {
  var qor = __setupQOR();
  globalThis.qor = qor;
  var natives = qor._events;

  // What the server reads (whether the scripts are ready, may start, may
  // end), and the registration and raising of events: add(name, f) or
  // add({name: f}), call(name, ...values), the same for local events,
  // addProc for procedures that clients call and addCommand for chat commands.
  qor.events = {
    initialized: false,
    delayInitialization: false,
    delayShutdown: false,
    add: natives.add,
    call: natives.call,
    addLocal: natives.addLocal,
    callLocal: natives.callLocal,
    addProc: natives.addProc,
    addCommand: natives.addCommand
  };

  // The answers of the server's procedure calls to clients arrive as these
  // reserved events (the server's names, server/scripting/EventNames.h).
  qor.events.procedureEvents = Object.freeze({
    result: '__procedureResult',
    failure: '__procedureFailure'
  });

  // Numbers of the fast calls pass through this memory. Sized for the largest
  // use: a client event of 65535 arguments (codes, then 16 bytes per value).
  var maxArguments = 65535;
  var slotsStart = Math.floor((maxArguments + 19) / 8) * 8;
  var sharedBuffer = new ArrayBuffer(slotsStart + 16 * maxArguments);
  __setupAB(sharedBuffer);

  // Every entity's script object under its id, one collection per kind. The
  // server clears an entry when its entity is destroyed.
  var collectionNames = ['players', 'vehicles', 'objects', 'pickups', 'blips', 'checkpoints', 'markers',
    'colshapes', 'labels', 'dummies', 'peds'];
  var classNames = ['Player', 'Vehicle', 'Object', 'Pickup', 'Blip', 'Checkpoint', 'Marker', 'Colshape',
    'TextLabel', 'DummyEntity', 'Ped'];
  var collections = collectionNames.map(function (name) {
    var collection = {};
    qor[name] = collection;
    return collection;
  });
  qor.events.add('entityCreated', function (entity) {
    var collection = entity && collections[entity.__typeInt];
    if (collection) collection[entity.__id] = entity;
  });

  // --- pools: each collection gets its pool's members, ids turned into the
  // collection's objects ---
  var words = new Uint32Array(sharedBuffer);
  var signedWords = new Int32Array(sharedBuffer);
  var floats = new Float32Array(sharedBuffer);
  var pools = ['_players', '_vehicles', '_objects', '_pickups', '_blips', '_checkpoints', '_markers',
    '_colshapes', '_labels', '_dummies', '_peds'].map(function (name) { return qor[name]; });

  // The objects of the ids a pool member left in the shared memory.
  function listed(collection) {
    var n = words[0];
    var result = new Array(n);
    for (var i = 0; i < n; i++) result[i] = collection[words[1 + i]];
    return result;
  }
  function vectorOf(value) {
    if (Array.isArray(value)) return value;
    return value ? [value.x, value.y, value.z] : [0, 0, 0];
  }
  function hidden(target, name, value) {
    Object.defineProperty(target, name, { value: value, enumerable: false });
  }

  collections.forEach(function (collection, kind) {
    var pool = pools[kind];
    // Entities made before this script listened (the map files) join too.
    pool._toArray();
    var before = Array.prototype.slice.call(words, 1, 1 + words[0]);
    before.forEach(function (id) { collection[id] = pool._at(id); });

    hidden(collection, 'new', creation(kind, 'qor.' + collectionNames[kind] + '.new'));
    hidden(collection, 'toArray', function () {
      pool._toArray();
      return listed(collection);
    });
    // (position, range, f) or (position, range, dimension, f)
    hidden(collection, 'forEachInRange', function (position, range, dimension, f) {
      if (typeof dimension === 'function') {
        f = dimension;
        dimension = -1;
      }
      var p = vectorOf(position);
      floats[0] = p[0];
      floats[1] = p[1];
      floats[2] = p[2];
      floats[3] = range;
      signedWords[4] = dimension === undefined ? -1 : dimension;
      pool._forEachInRange();
      listed(collection).forEach(function (entity) { f(entity); });
    });
    hidden(collection, 'forEachInDimension', function (dimension, f) {
      signedWords[0] = dimension;
      pool._forEachInDimension();
      listed(collection).forEach(function (entity) { f(entity); });
    });
    Object.getOwnPropertyNames(pool).forEach(function (name) {
      if (name.charAt(0) === '_' || name === 'length' || name === 'size') return;
      if (colshapeArguments(name)) {
        hidden(collection, name, colshapeFactory(pool, name));
        return;
      }
      hidden(collection, name, function () { return pool[name].apply(pool, arguments); });
    });
    Object.defineProperty(collection, 'length', { get: function () { return pool.length; }, enumerable: false });
    Object.defineProperty(collection, 'size', { get: function () { return pool.size; }, enumerable: false });
  });

  // Client events to groups of players: the name's hash, the count, each
  // value's code and its number in the shared memory; texts, JSON and bytes
  // follow the call's leading arguments.
  var hashes = new Map();
  var hashWords = new BigUint64Array(sharedBuffer, 0, 1);
  var bigWords = new BigInt64Array(sharedBuffer);
  var bytes = new Uint8Array(sharedBuffer);
  var view = new DataView(sharedBuffer);
  function hashOf(name) {
    var hash = hashes.get(name);
    if (hash === undefined) {
      hash = qor.util.xxhash64(name);
      // Scripts that build event names (a name per player, per id) would
      // grow the cache without end: start it again when it is full.
      if (hashes.size >= 4096) hashes.clear();
      hashes.set(name, hash);
    }
    return hash;
  }
  function writeEvent(name, values) {
    var n = values.length;
    hashWords[0] = hashOf(name);
    signedWords[2] = n;
    var start = Math.floor((n + 19) / 8) * 8;
    for (var i = 0; i < n; i++) {
      var value = values[i];
      var slot = start + 16 * i;
      var code = 26;
      if (typeof value === 'number') {
        if ((value | 0) === value && !Object.is(value, -0)) {
          code = 15;
          view.setInt32(slot, value, true);
        } else if (isInt64(value)) {
          code = 16;
          bigWords[slot / 8] = BigInt(value);
        } else {
          code = 18;
          view.setFloat32(slot, value, true);
        }
      } else if (typeof value === 'boolean') {
        code = 17;
        bytes[slot] = value ? 1 : 0;
      } else if (typeof value === 'string') {
        code = 19;
      } else if (typeof value === 'bigint') {
        code = 16;
        bigWords[slot / 8] = BigInt.asIntN(64, value);
      } else if (value instanceof ArrayBuffer) {
        code = 24;
      } else if (value !== null && typeof value === 'object') {
        if (value instanceof qor.Entity || typeof value.__typeInt === 'number') {
          code = value.__typeInt;
          view.setUint16(slot, value.__id, true);
        } else {
          code = 20;
        }
      }
      bytes[12 + i] = code;
    }
  }
  var players = collections[0];
  var groupCalls = {
    call: 0, callFor: 1, callInRange: 2, callInRangeAndDimension: 3, callInDimension: 1
  };
  Object.keys(groupCalls).forEach(function (name) {
    var leading = groupCalls[name];
    [name, name + 'Unreliable'].forEach(function (member) {
      var native = pools[0]['_' + member];
      hidden(players, member, function () {
        var args = Array.prototype.slice.call(arguments);
        var lead = args.slice(0, leading);
        var values = args.slice(leading + 1);
        writeEvent(args[leading], values);
        return native.apply(pools[0], lead.concat(values));
      });
    });
  });

  // An entity's position: getPosition leaves x, y, z as floats at the start
  // of the shared memory, setPosition takes any vector.
  var position = new Float32Array(sharedBuffer, 0, 3);
  ['Player', 'Vehicle', 'Object', 'Pickup', 'Blip', 'Checkpoint', 'Marker', 'TextLabel', 'Ped'].forEach(function (name) {
    Object.defineProperty(qor[name].prototype, 'position', {
      get: function () {
        this.getPosition();
        return { x: position[0], y: position[1], z: position[2] };
      },
      set: function (value) {
        this.setPosition(checkVector(name, 'position', value));
      }
    });
  });

  // --- Client events and procedure calls of one player ---
  // The forms of the players' group calls: (name, ...values), and for the
  // players streamed in for him (includeSelf, name, ...values); the values
  // are written as writeEvent writes them.
  var PlayerMembers = qor.Player.prototype;
  function playerCall(member, leading) {
    return function () {
      var args = Array.prototype.slice.call(arguments);
      var values = args.slice(leading + 1);
      writeEvent(args[leading], values);
      return this[member].apply(this, args.slice(0, leading).concat(values));
    };
  }
  PlayerMembers.call = playerCall('_call', 0);
  PlayerMembers.callUnreliable = playerCall('_callUnreliable', 0);
  PlayerMembers.callToStreamed = playerCall('_callToStreamed', 1);
  PlayerMembers.callToStreamedUnreliable = playerCall('_callToStreamedUnreliable', 1);

  // Procedure calls to a client: the promise settles with the client's
  // answer, or fails when the call is rejected, cancelled, times out or the
  // player leaves (the error's reason: 0 timeout, 1 cancelled, 2 player left,
  // 3 rejected by the client).
  var pendingProcedures = new Map();
  var procedureFailures = ['timeout', 'cancelled', 'player left', 'rejected'];
  var callProcedure = playerCall('_callProc', 0);
  PlayerMembers.callProc = function () {
    var id = callProcedure.apply(this, arguments);
    return new Promise(function (resolve, reject) {
      pendingProcedures.set(id, { resolve: resolve, reject: reject });
    });
  };
  qor.events.add(qor.events.procedureEvents.result, function (player, id, result) {
    var pending = pendingProcedures.get(id);
    if (!pending) return;
    pendingProcedures.delete(id);
    pending.resolve(result);
  });
  qor.events.add(qor.events.procedureEvents.failure, function (player, id, reason) {
    var pending = pendingProcedures.get(id);
    if (!pending) return;
    pendingProcedures.delete(id);
    var error = new Error('procedure call failed: ' + (procedureFailures[reason] || 'unknown'));
    error.reason = reason;
    pending.reject(error);
  });

  // --- The author's API: creation forms that check what they are given,
  // the identity of entity objects, variables and answers to procedures ---

  // How a value that failed a check is shown in the error.
  function shown(value) {
    if (typeof value === 'string') return JSON.stringify(value.length > 40 ? value.slice(0, 40) + '...' : value);
    if (typeof value === 'bigint') return value + 'n';
    if (value === null) return 'null';
    if (Array.isArray(value)) return 'an Array of ' + value.length;
    if (typeof value === 'function') return 'a function';
    if (typeof value === 'object') return 'an object';
    return String(value);
  }
  function fail(where, what, value) {
    throw new TypeError(where + ': ' + what + ', got ' + shown(value));
  }
  function checkModel(where, name, value) {
    if (typeof value === 'string' && value !== '') return qor.joaat(value);
    if (Number.isInteger(value) && value >= -2147483648 && value <= 4294967295) return value >>> 0;
    fail(where, name + ' must be a model name or hash', value);
  }
  function checkInteger(where, name, value, min, max) {
    if (Number.isInteger(value) && value >= min && value <= max) return value;
    fail(where, name + ' must be an integer from ' + min + ' to ' + max, value);
  }
  function checkUint32(where, name, value) { return checkInteger(where, name, value, 0, 4294967295); }
  function checkByte(where, name, value) { return checkInteger(where, name, value, 0, 255); }
  function checkNumber(where, name, value) {
    if (finite(value)) return value;
    fail(where, name + ' must be a finite number', value);
  }
  function checkBoolean(where, name, value) {
    if (typeof value === 'boolean') return value;
    fail(where, name + ' must be true or false', value);
  }
  function checkText(where, name, value) {
    if (typeof value === 'string') return value;
    fail(where, name + ' must be a string', value);
  }
  function finite(value) { return typeof value === 'number' && isFinite(value); }
  // {x, y, z} (as position and rotation read) or [x, y, z].
  function checkVector(where, name, value) {
    if (Array.isArray(value)) {
      var a = value[0], b = value[1], c = value[2];
      if (value.length === 3 && finite(a) && finite(b) && finite(c)) return [a, b, c];
    } else if (value !== null && typeof value === 'object') {
      var x = value.x, y = value.y, z = value.z;
      if (finite(x) && finite(y) && finite(z)) return [x, y, z];
    }
    fail(where, name + ' must be a vector, {x, y, z} or [x, y, z] of finite numbers', value);
  }
  // [red, green, blue] or [red, green, blue, alpha], each 0 to 255.
  function checkColor(where, name, value) {
    if (Array.isArray(value) && (value.length === 3 || value.length === 4) && value.every(function (c) {
      return Number.isInteger(c) && c >= 0 && c <= 255;
    })) return value.length === 4 ? value : value.concat(255);
    fail(where, name + ' must be [red, green, blue] or [red, green, blue, alpha] of integers from 0 to 255', value);
  }
  function isOptions(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value) && !(value instanceof ArrayBuffer);
  }
  function optionsOf(where, value, names) {
    if (value === undefined) return {};
    if (!isOptions(value)) fail(where, 'options must be an object', value);
    for (var key in value) {
      if (names.indexOf(key) < 0) {
        throw new TypeError(where + ': unknown option ' + JSON.stringify(key) + ' (the options are ' + names.join(', ') + ')');
      }
    }
    return value;
  }
  // An option's value, checked, or its default when it is not given.
  function option(where, options, name, fallback, check) {
    var value = options[name];
    return value === undefined ? fallback : check(where, 'options.' + name, value);
  }
  // A vehicle's colours: [primary, secondary] palette colours, or two
  // [red, green, blue] colours; the native colour mode and the two packed colours.
  function vehicleColors(where, value) {
    if (value === undefined) return [0, 0, 0];
    if (Array.isArray(value) && value.length === 2) {
      if (Number.isInteger(value[0]) && Number.isInteger(value[1]) && value[0] >= 0 && value[0] <= 255 &&
          value[1] >= 0 && value[1] <= 255) return [0, value[0], value[1]];
      if (Array.isArray(value[0]) && Array.isArray(value[1]) && value[0].length === 3 && value[1].length === 3) {
        var rgb = [checkColor(where, 'options.color[0]', value[0]), checkColor(where, 'options.color[1]', value[1])];
        return [1, rgb[0][0] + rgb[0][1] * 256 + rgb[0][2] * 65536, rgb[1][0] + rgb[1][1] * 256 + rgb[1][2] * 65536];
      }
    }
    fail(where, 'options.color must be [primary, secondary] palette colours or [[r, g, b], [r, g, b]]', value);
  }
  function packedColor(rgba) { return rgba[0] + rgba[1] * 256 + rgba[2] * 65536 + rgba[3] * 16777216; }

  // The code and value that carry a script value as a variable or an answer:
  // integers that fit 32 bits as Int32, other integers that fit 64 bits as
  // Int64, other numbers as Float, entities by kind and id, objects as JSON.
  var argumentValue;
  function isInt64(value) {
    return Number.isInteger(value) && value !== 0 && value >= -9223372036854775808 && value < 9223372036854775808;
  }
  function argumentCode(value) {
    argumentValue = value;
    switch (typeof value) {
      case 'number':
        if ((value | 0) !== value && isInt64(value)) {
          argumentValue = BigInt(value);
          return 16;
        }
        return 15;
      case 'bigint': return 16;
      case 'boolean': return 17;
      case 'string': return 19;
      case 'undefined': return 26;
      case 'object':
        if (value === null) return 26;
        if (value instanceof ArrayBuffer) return 24;
        var kind = value.__typeInt;
        if (typeof kind === 'number') {
          argumentValue = value.__id;
          return kind;
        }
        return 20;
    }
    return 26;
  }
  // Variables from an object of names and values, as the flat triples of
  // the natives (name, code, value).
  function variableTriples(where, variables) {
    if (!isOptions(variables)) fail(where, 'variables must be an object of names and values', variables);
    var triples = [];
    Object.keys(variables).forEach(function (key) {
      var code = argumentCode(variables[key]);
      triples.push(key, code, argumentValue);
    });
    return triples;
  }

  // What each kind's new(lead, position, options) takes: the name of the
  // first argument, the options, the native arguments built from them and the
  // argument counts of the native form, which keeps working.
  var creationForms = [
    null,
    {
      lead: 'model',
      options: ['heading', 'rotation', 'numberPlate', 'alpha', 'locked', 'engine', 'color', 'dimension'],
      nativeCount: function (n) { return n === 11; },
      build: function (where, model, position, o) {
        if (o.heading !== undefined && o.rotation !== undefined) {
          throw new TypeError(where + ': give options.heading or options.rotation, not both');
        }
        var rotation = o.rotation !== undefined ? checkVector(where, 'options.rotation', o.rotation)
          : option(where, o, 'heading', 0, checkNumber);
        var colors = vehicleColors(where, o.color);
        return [checkModel(where, 'model', model), position, rotation, option(where, o, 'numberPlate', '', checkText),
          option(where, o, 'alpha', 255, checkByte), option(where, o, 'locked', false, checkBoolean),
          option(where, o, 'engine', false, checkBoolean), colors[0], colors[1], colors[2],
          option(where, o, 'dimension', 0, checkUint32)];
      }
    },
    {
      lead: 'model',
      options: ['rotation', 'alpha', 'dimension'],
      nativeCount: function (n) { return n === 5; },
      build: function (where, model, position, o) {
        return [checkModel(where, 'model', model), position, option(where, o, 'rotation', [0, 0, 0], checkVector),
          option(where, o, 'alpha', 255, checkByte), option(where, o, 'dimension', 0, checkUint32)];
      }
    },
    {
      lead: 'model',
      options: ['amount', 'rotation', 'dimension'],
      nativeCount: function (n) { return n >= 3; },
      build: function (where, model, position, o) {
        var amount = option(where, o, 'amount', 0, function (w, name, value) {
          return checkInteger(w, name, value, -2147483648, 2147483647);
        });
        var dimension = option(where, o, 'dimension', 0, checkUint32);
        model = checkModel(where, 'model', model);
        if (o.rotation === undefined) return [model, position, amount, dimension];
        return [model, position, checkVector(where, 'options.rotation', o.rotation), amount, dimension];
      }
    },
    {
      lead: 'sprite',
      options: ['name', 'scale', 'color', 'alpha', 'drawDistance', 'shortRange', 'rotation', 'dimension'],
      nativeCount: function (n) { return n === 10; },
      build: function (where, sprite, position, o) {
        return [checkUint32(where, 'sprite', sprite), position, option(where, o, 'name', '', checkText),
          option(where, o, 'scale', 1, checkNumber), option(where, o, 'color', 0, checkByte),
          option(where, o, 'alpha', 255, checkByte), option(where, o, 'drawDistance', 0, checkNumber),
          option(where, o, 'shortRange', false, checkBoolean),
          option(where, o, 'rotation', 0, function (w, name, value) { return checkInteger(w, name, value, -32768, 32767); }),
          option(where, o, 'dimension', 0, checkUint32)];
      }
    },
    {
      lead: 'type',
      options: ['radius', 'direction', 'color', 'visible', 'dimension'],
      nativeCount: function (n) { return n === 7; },
      build: function (where, type, position, o) {
        return [checkUint32(where, 'type', type), position, option(where, o, 'radius', 1, checkNumber),
          option(where, o, 'direction', position, checkVector), option(where, o, 'color', [255, 255, 255, 255], checkColor),
          option(where, o, 'visible', true, checkBoolean), option(where, o, 'dimension', 0, checkUint32)];
      }
    },
    {
      lead: 'type',
      options: ['scale', 'rotation', 'direction', 'color', 'visible', 'dimension'],
      nativeCount: function (n) { return n === 8; },
      build: function (where, type, position, o) {
        return [checkUint32(where, 'type', type), position, option(where, o, 'scale', 1, checkNumber),
          option(where, o, 'rotation', [0, 0, 0], checkVector), option(where, o, 'direction', [0, 0, 0], checkVector),
          option(where, o, 'color', [255, 255, 255, 255], checkColor), option(where, o, 'visible', true, checkBoolean),
          option(where, o, 'dimension', 0, checkUint32)];
      }
    },
    null,
    {
      lead: 'text',
      options: ['los', 'font', 'drawDistance', 'color', 'dimension'],
      nativeCount: function (n) { return n === 7; },
      build: function (where, text, position, o) {
        return [position, checkText(where, 'text', text), option(where, o, 'los', false, checkBoolean),
          option(where, o, 'font', 0, checkByte), option(where, o, 'drawDistance', 20, checkNumber),
          packedColor(option(where, o, 'color', [255, 255, 255, 255], checkColor)),
          option(where, o, 'dimension', 0, checkUint32)];
      }
    },
    {
      lead: 'dummyType',
      noPosition: true,
      options: ['variables', 'dimension'],
      nativeCount: function (n) { return n >= 1; },
      build: function (where, type, o) {
        type = checkInteger(where, 'dummyType', type, -2147483648, 2147483647);
        var triples = o.variables === undefined ? null : variableTriples(where, o.variables);
        return [type, triples, option(where, o, 'dimension', 0, checkUint32)];
      }
    },
    {
      lead: 'model',
      options: ['heading', 'controllable', 'dimension'],
      nativeCount: function (n) { return n === 8; },
      build: function (where, model, position, o) {
        return [checkModel(where, 'model', model), position, option(where, o, 'heading', 0, checkNumber),
          option(where, o, 'controllable', false, checkBoolean), false, false, false,
          option(where, o, 'dimension', 0, checkUint32)];
      }
    }
  ];
  var notCreatable = [
    'players are not created by scripts: they join the server',
    null, null, null, null, null, null,
    'colshapes are made with qor.colshapes.newSphere, newTube, newCircle, newCuboid or newRectangle'
  ];

  // The entity of kind `kind` from the arguments of a creation call.
  function create(kind, where, args) {
    var form = creationForms[kind];
    if (!form) throw new TypeError(where + ': ' + notCreatable[kind]);
    var leading = form.noPosition ? 1 : 2;
    var n = args.length;
    var pool = pools[kind];
    if (n <= leading || (n === leading + 1 && (args[leading] === undefined || isOptions(args[leading])))) {
      var o = optionsOf(where, args[leading], form.options);
      var built = form.noPosition ? form.build(where, args[0], o)
        : form.build(where, args[0], checkVector(where, 'position', args[1]), o);
      return pool._new.apply(pool, built);
    }
    if (!form.nativeCount(n)) {
      throw new TypeError(where + ': expected (' + form.lead + (form.noPosition ? '' : ', position') +
        '[, options]), got ' + n + ' arguments that are not the native form either');
    }
    return pool._new.apply(pool, args);
  }
  function creation(kind, where) {
    return function () { return create(kind, where, arguments); };
  }

  // The shape arguments of the colshape factories; a dimension may follow.
  function colshapeArguments(name) {
    switch (name) {
      case 'newCircle': return ['x', 'y', 'radius'];
      case 'newSphere': return ['x', 'y', 'z', 'radius'];
      case 'newTube': return ['x', 'y', 'z', 'height', 'radius'];
      case 'newRectangle': return ['x', 'y', 'width', 'height'];
      case 'newCuboid': return ['x', 'y', 'z', 'width', 'height', 'depth'];
    }
    return undefined;
  }
  function colshapeFactory(pool, name) {
    var shape = colshapeArguments(name);
    var where = 'qor.colshapes.' + name;
    return function () {
      var n = arguments.length;
      if (n !== shape.length && n !== shape.length + 1) {
        throw new TypeError(where + ': expected (' + shape.join(', ') + '[, dimension]), got ' + n + ' arguments');
      }
      for (var i = 0; i < shape.length; i++) checkNumber(where, shape[i], arguments[i]);
      if (n > shape.length) checkUint32(where, 'dimension', arguments[shape.length]);
      return pool[name].apply(pool, arguments);
    };
  }

  // Identity of every entity object, its variables, and the class functions,
  // which create as the collections do (or tell why they do not).
  var inspect = Symbol.for('nodejs.util.inspect.custom');
  function isDestroyed(entity) {
    try {
      entity.__typeInt;
      return false;
    } catch (e) {
      return true;
    }
  }
  classNames.forEach(function (name, kind) {
    var native = qor[name];
    var members = native.prototype;
    function text() { return isDestroyed(this) ? name + ' (destroyed)' : name + ' #' + this.__id; }
    Object.defineProperty(members, 'id', { get: function () { return this.__id; } });
    Object.defineProperty(members, 'type', { get: function () { return this.__type; } });
    Object.defineProperty(members, 'destroyed', { get: function () { return isDestroyed(this); } });
    hidden(members, 'toString', text);
    hidden(members, inspect, text);
    hidden(members, 'setVariable', function (key, value) {
      var code = argumentCode(value);
      this._setVariable(key, argumentValue, code);
    });
    hidden(members, 'setVariables', function (variables) {
      this._setVariable(variableTriples(name + '.setVariables', variables));
    });
    var where = 'new qor.' + name;
    var constructor = function () {
      var entity = create(kind, where, arguments);
      if (entity === undefined && new.target) throw new TypeError(where + ': the entity was destroyed while it was made');
      return entity;
    };
    Object.defineProperty(constructor, 'name', { value: name });
    constructor.prototype = members;
    members.constructor = constructor;
    Object.defineProperty(qor, name, { value: constructor, writable: false, enumerable: true, configurable: true });
  });
  hidden(PlayerMembers, 'setOwnVariable', function (key, value) {
    var code = argumentCode(value);
    this._setOwnVariable(key, argumentValue, code);
  });

  // Procedures that clients call: the function gets the player and the
  // values (and the call's id as `this`); what it returns, or what its
  // Promise settles with, is the answer. A throw or a rejected Promise
  // rejects the call.
  function answer(player, id, value) {
    if (isDestroyed(player)) return;
    if (value === undefined) {
      player._replyProc(id);
      return;
    }
    var code = argumentCode(value);
    player._replyProc(id, argumentValue, code);
  }
  function answering(f) {
    return function (player) {
      var id = +this; // the call id, a Number object in this sloppy-mode function
      var result;
      try {
        result = f.apply(id, arguments);
      } catch (e) {
        if (!isDestroyed(player)) player._rejectProc(id);
        throw e;
      }
      if (result !== null && typeof result === 'object' && typeof result.then === 'function') {
        // A rejection is reported as any rejection nobody handles.
        result.then(function (value) { answer(player, id, value); }, function (e) {
          if (!isDestroyed(player)) player._rejectProc(id);
          throw e;
        });
      } else {
        answer(player, id, result);
      }
    };
  }
  var registerProcedure = qor.events.addProc;
  qor.events.addProc = function (name, f) {
    if (arguments.length === 2 && typeof f === 'function') return registerProcedure(name, answering(f));
    if (arguments.length === 1 && isOptions(name)) {
      var table = {};
      for (var key in name) table[key] = typeof name[key] === 'function' ? answering(name[key]) : name[key];
      return registerProcedure(table);
    }
    return registerProcedure.apply(null, arguments);
  };
})();
