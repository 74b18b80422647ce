#!/usr/bin/env node
// The page's figures for docs/performance.md: a hex file of 5 MiB of data
// (16-byte records, an 04 record every 64 KiB, as bench/compare.sh makes
// them) in headless Chromium: from the picked file's bytes to the check's
// verdict and the image, and a whole simulated program run; the same file
// through the native halvor-cli (image, check, program --simulate, whole
// processes) when its path is given; and the sizes of what a browser fetches.
// node web/bench.js [HALVOR_CLI]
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
    // What the operator waits for, as the page does it: from the picked
    // file's bytes (the File the chooser gives) to the check's verdict in the
    // log and the image (range and CRC-16): the bytes read into the page,
    // put into its memory file system, read as the snapshot, checked, the
    // log lines written, the image built.
    await (await page.$('#file')).uploadFile(file);
    await h.waitForLog(page, 'five.hex loaded successfully');
    const loads = [];
    let checksum = 0;
    for (let i = 0; i < ROUNDS; ++i) {
      const r = await page.evaluate(async () => {
        const { core, loadFile } = window.halvor;
        const picked = document.getElementById('file').files[0];
        const t0 = performance.now();
        await loadFile(picked);
        const checksum = core._halvor_image();
        return { ms: performance.now() - t0, checksum };
      });
      loads.push(r.ms);
      checksum = r.checksum;
    }
    const pageLoad = median(loads);
    console.log(`page: file's bytes to verdict and image ${pageLoad.toFixed(0)} ms ` +
      `(checksum 0x${checksum.toString(16).toUpperCase()}; median of ${ROUNDS})`);

    // A whole simulated program run, from the Program click to "Verification
    // successfull": the file read again (the run's snapshot) and checked,
    // erase, batches, verification, the start command. The device then
    // leaves; each round has a page of its own, connected and loaded anew.
    const runs = [];
    for (let i = 0; i < ROUNDS; ++i) {
      const p = await h.openPage(env, '?simulate');
      await p.click('#connect');
      await h.waitForLog(p, 'Bootloader Firmware Version');
      await (await p.$('#file')).uploadFile(file);
      await h.waitForLog(p, 'five.hex loaded successfully');
      runs.push(await p.evaluate(async () => {
        const log = () => document.getElementById('log').value;
        const t0 = performance.now();
        document.getElementById('program').click();
        while (!log().includes('Verification successfull')) {
          await new Promise((resolve) => setTimeout(resolve, 1));
        }
        return performance.now() - t0;
      }));
      await p.close();
    }
    const pageRun = median(runs);
    console.log(`page: simulated program run ${pageRun.toFixed(0)} ms (median of ${ROUNDS})`);

    if (cli) {
      const time = (args, ok = [0]) => {
        const xs = [];
        for (let i = 0; i < ROUNDS; ++i) {
          const t0 = process.hrtime.bigint();
          try {
            execFileSync(cli, args, { stdio: ['ignore', 'ignore', 'ignore'] });
          } catch (e) {
            if (!ok.includes(e.status)) throw e;
          }
          xs.push(Number(process.hrtime.bigint() - t0) / 1e6);
        }
        return median(xs);
      };
      const img = time(['image', file]);
      const check = time(['check', file]);
      const run = time(['program', file, '--simulate', '-q']);
      console.log(`native halvor-cli (whole processes, median of ${ROUNDS}): image ${img.toFixed(0)} ms ` +
        `(read, check, image), check ${check.toFixed(0)} ms (the same and the SHA-256), ` +
        `program --simulate ${run.toFixed(0)} ms`);
      console.log(`page / native: verdict and image ${(pageLoad / img).toFixed(2)}x (against image), ` +
        `program run ${(pageRun / run).toFixed(2)}x`);
    }
  } finally {
    await env.stop();
  }

  // What a browser fetches to show the page, and how much of it crosses the
  // wire compressed (gzip -9, as a static host would send it).
  const site = process.env.HALVOR_SITE || path.join(__dirname, '..', 'build-web', 'web', 'site');
  // As the table in docs/performance.md has it, to be pasted from here.
  const rows = [['halvor.wasm', 'halvor.wasm (the core, the simulated device, the page\'s controller)'],
    ['halvor.js', 'halvor.js (emscripten\'s loader and run time)'], ['page.js', 'page.js'],
    [['index.html', 'style.css', 'halvor.png'], 'index.html, style.css, halvor.png']];
  let raw = 0, gz = 0;
  console.log(`\nsizes of ${site}:\n\n| file | bytes | gzipped |\n|---|---|---|`);
  for (const [names, label] of rows) {
    let r = 0, g = 0;
    for (const name of [].concat(names)) {
      const body = fs.readFileSync(path.join(site, name));
      r += body.length;
      g += zlib.gzipSync(body, { level: 9 }).length;
    }
    raw += r;
    gz += g;
    console.log(`| ${label} | ${r} | ${g} |`);
  }
  console.log(`| in all | ${raw} | ${gz} |`);
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
