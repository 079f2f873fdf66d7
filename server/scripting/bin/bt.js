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
  var collections = ['players', 'vehicles', 'objects', 'pickups', 'blips', 'checkpoints', 'markers',
    'colshapes', 'labels', 'dummies', 'peds'].map(function (name) {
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

    hidden(collection, 'new', function () { return pool._new.apply(pool, arguments); });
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
        this.setPosition(value);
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
})();
