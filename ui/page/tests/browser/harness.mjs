// Loads the built single-file page in headless Chromium with every network
// request blocked, and with the native bridge stood in for by a recorder.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const PAGE_DIR = join(here, '..', '..');
export const DIST = join(PAGE_DIR, 'dist', 'index.html');
export const ARTIFACTS = join(PAGE_DIR, 'test-artifacts');
export const PAGE_URL = 'http://merrow.invalid/';

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-quic',
  '--disable-sync',
];

// What the native editor injects into the page: the bridge, then the
// embedding style. The page must work against exactly these.
export const BRIDGE_SCRIPT = `(function(){
if(window.FW){window.FW.onParam=function(b,v){
 if(b==="probe.on"){clearInterval(window.__fwBeat);window.__fwProbe=!!v;
  window.__fwBeat=v?setInterval(function(){window.__JUCE__.backend.emitEvent("fwparam",{bind:"probe.beat",value:1});},150):0;}
 window.__JUCE__.backend.emitEvent("fwparam",{bind:b,value:v});};}
if(!window.__fwLeash){window.__fwLeash=1;
 var rel=function(){if(window.__fwProbe)window.dispatchEvent(new MouseEvent("mouseup"));};
 window.addEventListener("blur",rel);
 document.addEventListener("visibilitychange",function(){if(document.hidden)rel();});
 document.addEventListener("contextmenu",function(e){e.preventDefault();},true);}
window.open=function(){return null;};
if(window.__JUCE__&&window.__JUCE__.backend)window.__JUCE__.backend.emitEvent("fwparam",{bind:"__warmup__",value:(window.FW&&FW.setParam)?1:0});
})();`;

export const EMBED_STYLE_SCRIPT = `(function(){
if(!document.getElementById("fw-embedfix")){var s=document.createElement("style");s.id="fw-embedfix";
s.textContent="html,body{margin:0!important;padding:0!important;overflow:hidden!important;background:#000!important;}::-webkit-scrollbar{width:0!important;height:0!important;display:none!important;}:focus{outline:none!important;}#mw-root{position:fixed!important;left:0!important;top:0!important;width:100%!important;height:100%!important;margin:0!important;transform:none!important;border-radius:0!important;box-shadow:none!important;clip-path:none!important;}";
(document.head||document.documentElement).appendChild(s);}
var d=document.querySelector("[data-demo-only]");if(d)d.remove();
})();`;

// Stands in for the framework's backend object: records every event.
const BACKEND_STUB = `window.__sent=[];window.__JUCE__={backend:{emitEvent:function(id,p){window.__sent.push({id:id,payload:JSON.parse(JSON.stringify(p))});}}};`;

export async function launch({ width = 1160, height = 808, deviceScaleFactor = 1 } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'merrow-page-'));
  // A fresh profile directory each run; Playwright passes it as --user-data-dir.
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width, height },
    deviceScaleFactor,
  });
  const html = readFileSync(DIST);
  const requests = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url === PAGE_URL) return route.fulfill({ status: 200, contentType: 'text/html', body: html });
    requests.push(url);
    return route.abort();
  });
  const close = async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, requests, close };
}

/** Opens the page as the editor does: load, then bridge and embedding style. */
export async function openPanel(context, { bridge = true, clock = false } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // with a fake clock the page's timers only run when the test advances them
  if (clock) await page.clock.install();
  await page.addInitScript(BACKEND_STUB);
  await page.goto(PAGE_URL);
  await page.waitForFunction(() => window.FW && typeof window.FW.setParam === 'function');
  if (bridge) {
    await page.evaluate(BRIDGE_SCRIPT);
    await page.evaluate(EMBED_STYLE_SCRIPT);
  }
  return { page, errors };
}

/** The events the page sent through the bridge since the last call, warm-up left out. */
export async function takeSent(page) {
  return page.evaluate(() => {
    const out = window.__sent.filter((e) => e.payload.bind !== '__warmup__' && e.payload.bind !== 'probe.beat');
    window.__sent = [];
    return out;
  });
}

export const nextFrame = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
