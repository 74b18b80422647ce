#!/usr/bin/env node
// The page's figures for docs/performance.md: a hex file of 5 MiB of data
// (16-byte records, an 04 record every 64 KiB, as bench/compare.sh makes
// them) loaded and checked in the page, and its image built, in headless
// Chromium; and the same file through the native halvor-cli (check, image)
// when its path is given. node web/bench.js [HALVOR_CLI]
'use strict';
const { execFileSync } = require('child_process');
const fs = require('fs');
const zlib = require('zlib');
const path = require('path');
const h = require('./tests/harness.js');

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ROUNDS = 5;

(async () => {
  const cli = process.argv[2];
  const { text } = h.hexFile(5 * 1024 * 1024);
  const file = h.writeTemp('five.hex', text);
  console.log(`file: ${(text.length / 1e6).toFixed(1)} MB of hex, 5 MiB of data`);

  const env = await h.start();
  try {
    const page = await h.openPage(env, '?simulate');
    await page.click('#connect');
    await h.waitForLog(page, 'Bootloader Firmware Version');
    // The file is put into the page once; each round loads and checks it
    // anew (the snapshot, the check's pass, the log), then builds the image.
    await (await page.$('#file')).uploadFile(file);
    await h.waitForLog(page, 'five.hex loaded successfully');
    const rounds = await page.evaluate((n) => {
      const { core } = window.halvor;
      const dir = core.FS.readdir('/hex').find((e) => e !== '.' && e !== '..');
      const filePath = `/hex/${dir}/five.hex`;
      const at = core._malloc(filePath.length + 1);
      core.stringToUTF8(filePath, at, filePath.length + 1);
      const out = [];
      for (let i = 0; i < n; ++i) {
        const t0 = performance.now();
        core._halvor_load(at);
        const t1 = performance.now();
        const checksum = core._halvor_image();
        const t2 = performance.now();
        out.push({ load: t1 - t0, image: t2 - t1, checksum });
      }
      core._free(at);
      return out;
    }, ROUNDS);
    // The whole of a Load as the operator causes it: the picked file read
    // into the page, put into its memory file system, loaded and checked.
    const whole = [];
    for (let i = 0; i < ROUNDS; ++i) {
      whole.push(await page.evaluate(async () => {
        const file = document.getElementById('file').files[0];
        const t0 = performance.now();
        await window.halvor.loadFile(file);
        return performance.now() - t0;
      }));
    }
    console.log(`page: the whole Load of the picked file ${median(whole).toFixed(0)} ms ` +
      `(read, kept in memory, loaded and checked; median of ${ROUNDS})`);
    const load = median(rounds.map((r) => r.load)), image = median(rounds.map((r) => r.image));
    console.log(`page: load and check ${load.toFixed(0)} ms, image ${image.toFixed(0)} ms ` +
      `(checksum 0x${rounds[0].checksum.toString(16).toUpperCase()}; median of ${ROUNDS})`);

    if (cli) {
      const time = (args) => {
        const xs = [];
        for (let i = 0; i < ROUNDS; ++i) {
          const t0 = process.hrtime.bigint();
          execFileSync(cli, args, { stdio: ['ignore', 'ignore', 'ignore'] });
          xs.push(Number(process.hrtime.bigint() - t0) / 1e6);
        }
        return median(xs);
      };
      let check = 0;
      try { check = time(['check', file]); } catch (e) { check = NaN; }
      const img = time(['image', file]);
      console.log(`native halvor-cli: check ${check.toFixed(0)} ms, image ${img.toFixed(0)} ms ` +
        `(whole processes; median of ${ROUNDS})`);
      console.log(`page / native: check ${(( load + image) / check).toFixed(2)}x ` +
        `(page's load and check plus image against check, which also builds the image), ` +
        `image ${(image / img).toFixed(2)}x`);
    }
  } finally {
    await env.stop();
  }

  // What a browser fetches to show the page, and how much of it crosses the
  // wire compressed (gzip -9, as a static host would send it).
  const site = process.env.HALVOR_SITE || path.join(__dirname, '..', 'build-web', 'web', 'site');
  let raw = 0, gz = 0;
  for (const name of ['index.html', 'style.css', 'halvor.js', 'page.js', 'halvor.wasm', 'halvor.png']) {
    const body = fs.readFileSync(path.join(site, name));
    raw += body.length;
    gz += zlib.gzipSync(body, { level: 9 }).length;
    console.log(`  ${name}: ${body.length} bytes, ${zlib.gzipSync(body, { level: 9 }).length} gzipped`);
  }
  console.log(`load size: ${raw} bytes, ${gz} bytes gzipped`);
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
