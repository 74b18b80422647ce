// What every browser test needs: the built page served on 127.0.0.1, and
// the system's Chromium, headless, in a profile of its own that talks to
// nothing but that server.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');
const { serve } = require('../serve.js');

const SITE = process.env.HALVOR_SITE || path.join(__dirname, '..', '..', 'build-web', 'web', 'site');
const CHROMIUM = process.env.HALVOR_CHROMIUM || '/usr/bin/chromium';

async function start() {
  const server = await serve(SITE, 0);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'halvor-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir: profile,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-default-apps', '--disable-extensions'],
  });
  const base = `http://127.0.0.1:${server.address().port}/`;
  return {
    base,
    browser,
    async stop() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A page at `query`, ready (the core instantiated), with its console and
// errors kept for the test to show when something fails.
async function openPage(env, query, setup) {
  const page = await env.browser.newPage();
  page.problems = [];
  page.on('pageerror', (error) => page.problems.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') page.problems.push(message.text());
  });
  if (setup) await page.evaluateOnNewDocument(setup);
  await page.goto(env.base + query);
  await page.waitForFunction(() => document.body.dataset.ready, { timeout: 30000 });
  return page;
}

// The log's lines, one a line as the operator reads them.
const logText = (page) => page.$eval('#log',
  (log) => Array.from(log.children, (line) => line.textContent).join('\n'));

async function waitForLog(page, text, timeout = 30000) {
  try {
    await page.waitForFunction((t) => Array.from(document.getElementById('log').children,
      (line) => line.textContent).join('\n').includes(t), { timeout, polling: 20 }, text);
  } catch (error) {
    throw new Error(`"${text}" never came; the log:\n${await logText(page)}\n` +
      `page problems: ${page.problems.join('; ')}`);
  }
}

async function buttons(page) {
  return page.evaluate(() => {
    const b = (id) => !document.getElementById(id).disabled;
    return { connect: b('connect'), load: b('load'), program: b('program'),
      caption: document.getElementById('connect').textContent };
  });
}

// A hex file of `size` data bytes from 0x9D000000 (16 a record, an address
// record before each 64 KiB), with bytes from a fixed sequence; also the
// bytes themselves.
function hexFile(size, seed = 7) {
  const data = new Uint8Array(size);
  let x = seed;
  for (let i = 0; i < size; ++i) {
    x = (x * 1103515245 + 12345) >>> 0;
    data[i] = x >>> 24;
  }
  const line = (bytes) => {
    let sum = 0;
    for (const b of bytes) sum += b;
    bytes.push((-sum) & 0xff);
    return ':' + bytes.map((b) => b.toString(16).padStart(2, '0').toUpperCase()).join('') + '\n';
  };
  let text = '';
  for (let at = 0; at < size; at += 16) {
    const address = 0x1d000000 + at;
    if (at % 0x10000 === 0) text += line([2, 0, 0, 4, (address >>> 24) & 0xff, (address >>> 16) & 0xff]);
    const chunk = Array.from(data.subarray(at, Math.min(at + 16, size)));
    text += line([chunk.length, (address >>> 8) & 0xff, address & 0xff, 0, ...chunk]);
  }
  text += ':00000001FF\n';
  return { text, data };
}

// The folders writeTemp made go when the test process ends: each run of the
// suite would otherwise leave its files (some of 14 MB) behind.
const tempDirs = [];
process.on('exit', () => {
  for (const dir of tempDirs) fs.rmSync(dir, { recursive: true, force: true });
});

function writeTemp(name, text) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'halvor-web-'));
  tempDirs.push(dir);
  const file = path.join(dir, name);
  fs.writeFileSync(file, text);
  return file;
}

// Whether a Program run is in progress, as the core says.
const running = (page) => page.evaluate(() => window.halvor.core._halvor_run_in_progress() === 1);

module.exports = { start, openPage, logText, waitForLog, buttons, running, hexFile, writeTemp };
