// Bootstrap script of the server's JavaScript runtime. The server stores it
// stripped (tabs and pairs of spaces removed), so it keeps to ASCII, has no
// tab or doubled space inside a string and never two spaces between words.
(function () {
  var qor = __setupQOR();
  globalThis.qor = qor;

  // What the server reads: whether the scripts are ready, may start, may end.
  qor.events = {
    initialized: false,
    delayInitialization: false,
    delayShutdown: false
  };

  // Numbers of the fast calls pass through this memory. Sized for the largest
  // use: a client event of 65535 arguments (codes, then 16 bytes per value).
  var maxArguments = 65535;
  var slotsStart = Math.floor((maxArguments + 19) / 8) * 8;
  var sharedBuffer = new ArrayBuffer(slotsStart + 16 * maxArguments);
  __setupAB(sharedBuffer);
})();
