// A sample package. Every folder of packages/ with an index.js is loaded when
// the server starts, in name order; `qor` is the server's script object.
console.log(`hello: server version ${qor.versions.core}`);
console.log(`hello: the name hash of "playerCommand" is 0x${qor.util.xxhash64('playerCommand').toString(16)}`);
setTimeout(() => console.log('hello: a timer one second after start'), 1000);
