// Entry module of the server's JavaScript runtime. It runs the bootstrap
// script (which makes the global `qor`), loads every package of `packages/`
// in name order and then tells the server that the scripts are ready.
import { createRequire } from 'module';
import fs from 'fs';
import path from 'path';

const require = createRequire(path.join(process.cwd(), 'packages', 'index.js'));

x();

const packagesDir = path.join(process.cwd(), 'packages');
let names = [];
try {
  names = fs.readdirSync(packagesDir, { withFileTypes: true })
    .filter((entry) => entry.isDirectory())
    .map((entry) => entry.name)
    .sort();
} catch (e) {
  console.log(`\x1b[31m[ERROR] \x1b[0mCan't list the packages folder: ${e && e.message}`);
}

for (const name of names) {
  const main = path.join(packagesDir, name, 'index.js');
  if (!fs.existsSync(main)) continue;
  try {
    require(main);
  } catch (e) {
    console.log(`\x1b[31m[ERROR] \x1b[0mPackage \x1b[33m${name}\x1b[0m failed to load: ${(e && e.stack) || e}`);
  }
}

qor.events.initialized = true;
