#!/usr/bin/env node
// The README's picture of the page: a whole run against the simulated
// bootloader, taken in headless Chromium. node web/screenshot.js OUT.png
// [WIDTH HEIGHT [SCALE]] (after the web build; npm ci in web/ first).
'use strict';
const path = require('path');
const h = require('./tests/harness.js');

(async () => {
  const out = process.argv[2] || path.join(__dirname, '..', 'docs', 'screenshot-web.png');
  const width = Number(process.argv[3] || 760), height = Number(process.argv[4] || 620);
  const scale = Number(process.argv[5] || 1);
  const env = await h.start();
  try {
    const page = await h.openPage(env, '?simulate');
    await page.setViewport({ width, height, deviceScaleFactor: scale });
    await page.click('#connect');
    await h.waitForLog(page, 'Bootloader Firmware Version');
    await (await page.$('#file')).uploadFile(path.join(__dirname, '..', 'examples', 'demo.hex'));
    await h.waitForLog(page, 'loaded successfully');
    await page.click('#program');
    await h.waitForLog(page, 'Device disconnected');
    await new Promise((resolve) => setTimeout(resolve, 400));  // the progress bar's next tick
    await page.focus('#connect');
    await page.screenshot({ path: out });
    console.log(out);
  } finally {
    await env.stop();
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
