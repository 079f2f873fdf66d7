// Entry module of the server's JavaScript runtime. It runs the bootstrap
// script (which makes the global `qor`), loads every package of `packages/`
// in name order and then tells the server that the scripts are ready.
import { createRequire } from 'module';
import fs from 'fs';
import path from 'path';
import { pathToFileURL } from 'url';

// A package's error outside the server's own calls (a timer's or an I/O
// callback's exception, a promise rejection nobody handles) is reported like
// a listener's, and the server runs on: the runtime's default, ending the
// process, would drop every player and skip the shutdown that saves.
process.on('uncaughtException', (error, origin) => {
  __reportError(error, origin === 'unhandledRejection' ? 'Unhandled rejection' : 'Uncaught exception');
});
process.on('unhandledRejection', (reason, promise) => __reportError(reason, 'Unhandled rejection', promise));
// A microtask's exception reaches those listeners with nothing that says
// where it was thrown; for a value that is not an Error (no stack of its own)
// the line that queued the microtask stands in.
const queueMicrotaskOf = globalThis.queueMicrotask;
globalThis.queueMicrotask = function queueMicrotask(callback) {
  if (typeof callback !== 'function') return queueMicrotaskOf(callback);
  const site = new Error();
  return queueMicrotaskOf(() => {
    try {
      callback();
    } catch (e) {
      if (e instanceof Error) throw e;
      __reportError(e, 'Uncaught exception', site);
    }
  });
};

const packagesDir = path.join(process.cwd(), 'packages');
const require = createRequire(path.join(packagesDir, 'index.js'));

x();

let names = [];
try {
  names = fs.readdirSync(packagesDir, { withFileTypes: true })
    .filter((entry) => entry.isDirectory())
    .map((entry) => entry.name)
    .sort();
} catch (e) {
  console.log(`\x1b[31m[ERROR] \x1b[0mCan't list the packages folder: ${e && e.message}`);
}

// A package is an ES module when its entry is index.mjs, or index.js with
// "type": "module" in the package's package.json; else CommonJS.
function isModulePackage(dir) {
  try {
    return JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8')).type === 'module';
  } catch (e) {
    return false;
  }
}
function entryOf(dir) {
  for (const file of ['index.js', 'index.mjs']) {
    const main = path.join(dir, file);
    if (fs.existsSync(main)) return main;
  }
  return null;
}

for (const name of names) {
  const dir = path.join(packagesDir, name);
  const main = entryOf(dir);
  if (!main) continue;
  try {
    if (main.endsWith('.mjs') || isModulePackage(dir)) await import(pathToFileURL(main).href);
    else require(main);
  } catch (e) {
    console.log(`\x1b[31m[ERROR] \x1b[0mPackage \x1b[33m${name}\x1b[0m failed to load: ${(e && e.stack) || e}`);
  }
}

qor.events.initialized = true;
