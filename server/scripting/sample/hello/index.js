// A sample package. Every folder of packages/ with an index.js is loaded when
// the server starts, in name order; `qor` is the server's script object.
console.log(`hello: server version ${qor.versions.core}`);
console.log(`hello: the name hash of "playerCommand" is 0x${qor.util.xxhash64('playerCommand').toString(16)}`);
setTimeout(() => console.log('hello: a timer one second after start'), 1000);

// Every player who joins is greeted on the console.
qor.events.add('playerJoin', (player) => {
  console.log(`hello: player ${player.__id} joined`);
});

// The chat command "/hello": its handlers get the player, the text after the
// command and each word of that text.
qor.events.addCommand('hello', (player, rest, ...words) => {
  console.log(`hello: player ${player.__id} says hello with ${words.length} words: ${rest || '(nothing)'}`);
});
