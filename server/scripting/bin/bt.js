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

  // Numbers of the fast calls pass through this memory. Sized for the largest
  // use: a client event of 65535 arguments (codes, then 16 bytes per value).
  var maxArguments = 65535;
  var slotsStart = Math.floor((maxArguments + 19) / 8) * 8;
  var sharedBuffer = new ArrayBuffer(slotsStart + 16 * maxArguments);
  __setupAB(sharedBuffer);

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
})();
