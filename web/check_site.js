#!/usr/bin/env node
// The unpacked site archive in headless Chromium, as a user of a plain
// static host meets it: node check_site.js URL FOLDER [SCREENSHOT.png].
// URL serves FOLDER (scripts/check-web-archive.sh starts the server). The
// page must load its module under its hashed name, served as
// application/wasm, program the example into the simulated bootloader to
// "Verification successfull" with no error on the console, and say from
// file:// that it cannot run there. One line per check; exit 1 on a failure.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [url, folder, shot] = process.argv.slice(2);
const CHROMIUM = process.env.HALVOR_CHROMIUM || '/usr/bin/chromium';
let failed = false;
const ok = (text) => console.log(`ok:   ${text}`);
const bad = (text) => { console.log(`FAIL: ${text}`); failed = true; };

async function main() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'halvor-site-check-'));
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir: profile,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-default-apps', '--disable-extensions'],
  });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 900, height: 700 });
    const problems = [];
    const served = {};
    page.on('pageerror', (error) => problems.push(String(error)));
    page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
    page.on('response', (r) => { served[new URL(r.url()).pathname] = r; });
    await page.goto(`${url}?simulate`);
    await page.waitForFunction(() => document.body.dataset.ready, { timeout: 60000 });
    const notice = await page.$eval('#notice', (n) => (n.hidden ? '' : n.textContent));
    if (await page.evaluate(() => document.body.dataset.ready) === 'failed') {
      bad(`the page did not load its program: ${notice}`);
    } else {
      ok('the page loaded its program');
    }

    const wasm = Object.keys(served).filter((name) => name.endsWith('.wasm'));
    if (wasm.length === 1 && /^\/halvor\.[0-9a-f]{12}\.wasm$/.test(wasm[0]) &&
        served[wasm[0]].status() === 200 &&
        served[wasm[0]].headers()['content-type'] === 'application/wasm') {
      ok(`${wasm[0]} served as application/wasm`);
    } else {
      bad(`the module: ${wasm.map((n) => `${n} ${served[n].status()} ` +
        served[n].headers()['content-type']).join(', ') || 'none fetched'}`);
    }
    const unhashed = Object.keys(served).filter((n) => /\/(halvor|page)\.(js|wasm)$|style\.css$/.test(n));
    if (unhashed.length === 0) ok('no script or module under an unhashed name');
    else bad(`fetched under unhashed names: ${unhashed.join(', ')}`);

    await page.click('#connect');
    await waitForLog(page, 'Bootloader Firmware Version: 1.2');
    await (await page.$('#file')).uploadFile(path.join(folder, 'examples', 'demo.hex'));
    await waitForLog(page, 'demo.hex loaded successfully');
    await page.click('#program');
    await waitForLog(page, 'Verification successfull. Starting application');
    ok('examples/demo.hex programmed: "Verification successfull. Starting application"');
    if (shot) await page.screenshot({ path: shot });
    if (problems.length === 0) ok('nothing on the console');
    else bad(`the console: ${problems.join('; ')}`);

    // From the disk the page cannot load its module, and says so.
    const local = await browser.newPage();
    await local.goto(`file://${path.resolve(folder, 'index.html')}`);
    await local.waitForFunction(() => !document.getElementById('notice').hidden,
      { timeout: 30000 });
    const said = await local.$eval('#notice', (n) => n.textContent);
    if (/Serve the folder over HTTP/.test(said)) ok('from file:// it says to serve the folder');
    else bad(`from file:// it says: ${said}`);
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

async function waitForLog(page, text) {
  try {
    await page.waitForFunction((t) => document.getElementById('log').textContent.includes(t),
      { timeout: 60000, polling: 50 }, text);
  } catch (error) {
    throw new Error(`"${text}" never came; the log: ` +
      await page.$eval('#log', (log) => Array.from(log.children, (l) => l.textContent).join(' | ')));
  }
}

main().then(() => process.exit(failed ? 1 : 0), (error) => {
  console.log(`FAIL: ${error.message}`);
  process.exit(1);
});
