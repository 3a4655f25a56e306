// Crawls the station's web pages in headless Chromium as one user: from "/"
// it follows every same-origin link and submits every form with its default
// choices (with CRAWL_EVERY_CHOICE=1, once more for each other choice of its
// radio buttons: every format of a download). Every answer must be below 500
// (except the downloads listed in CRAWL_NOT_PROVIDED, by default those that
// answer 501 until their windows exist), every image must load as a PNG,
// every area of an image map must lie inside its picture, every download
// must carry a Content-Disposition and PNG, JPEG and PDF downloads must be
// such files, every page must load its style sheet and show its rules
// applied, no resource a page loads may be refused (a 404 of style.css, say),
// and no page may log a console error. Prints a JSON report (with each
// picture other than an icon and each download); exit code 0 when all holds.
// With CRAWL_SHOTS=<folder>, each page showing such a picture is saved there.
//
//   node crawl.js <base URL> <user> <password> <chromium> [max pages]
'use strict';

const http = require('http');
const puppeteer = require('puppeteer-core');

const [base, user, password, chromium, maxPagesText] = process.argv.slice(2);
const maxPages = Number(maxPagesText || 400);
const NOT_PROVIDED = new Set((process.env.CRAWL_NOT_PROVIDED ?? 'device-chart').split(',').filter((r) => r));
const EVERY_CHOICE = process.env.CRAWL_EVERY_CHOICE === '1';
const TIMEOUT_MS = 15000;
const authorization = 'Basic ' + Buffer.from(`${user}:${password}`).toString('base64');

const problems = [];
const counts = { pages: 0, downloads: 0, images: 0, refused: 0, notProvided: 0 };
// The pictures pages show other than icons, and every download.
const pictures = [];
const files = [];
const shots = new Set();

// One GET outside the browser, with the user's credentials: status, headers, body.
function get(url) {
  return new Promise((resolve, reject) => {
    const request = http.get(url, { headers: { Authorization: authorization }, timeout: TIMEOUT_MS }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    request.on('timeout', () => request.destroy(new Error(`time-out: ${url}`)));
    request.on('error', reject);
  });
}

function requestKind(url) {
  return new URL(url).searchParams.get('request') || '';
}

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
// The first bytes each kind of file starts with.
const SIGNATURES = [
  ['image/png', PNG_SIGNATURE],
  ['image/jpeg', Buffer.from([0xff, 0xd8, 0xff])],
  ['application/pdf', Buffer.from('%PDF-')],
];

async function checkImage(src, where) {
  counts.images++;
  const reply = await get(src);
  if (reply.status !== 200 || !String(reply.headers['content-type']).startsWith('image/png') ||
      !reply.body.subarray(0, 8).equals(PNG_SIGNATURE))
    problems.push(`image ${src} on ${where}: status ${reply.status}, type ${reply.headers['content-type']}`);
}

async function main() {
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--no-first-run'],
    timeout: TIMEOUT_MS,
    protocolTimeout: TIMEOUT_MS * 2,
  });
  try {
    const page = await browser.newPage();
    page.setDefaultTimeout(TIMEOUT_MS);
    page.setDefaultNavigationTimeout(TIMEOUT_MS);
    await page.authenticate({ username: user, password });
    let current = '';
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(`console error on ${current}: ${message.text()}`);
    });
    page.on('pageerror', (error) => problems.push(`script error on ${current}: ${error.message}`));
    page.on('response', (response) => {
      if (response.status() >= 500 && !NOT_PROVIDED.has(requestKind(response.url())))
        problems.push(`${response.status()} for ${response.url()} (browser)`);
      else if (response.status() >= 400 && response.request().resourceType() !== 'document')
        problems.push(`${response.status()} for ${response.url()}, loaded by ${current}`);
    });

    const origin = new URL(base).origin;
    const queue = [new URL('/', base).href];
    // A page is visited once whatever its period: the period buttons shift
    // it anew on every page.
    const key = (href) => {
      const u = new URL(href);
      for (const name of ['start', 'end', 'chunk-type', 'chunk-value']) u.searchParams.delete(name);
      return u.href;
    };
    const seen = new Set(queue.map(key));
    let logout = null;
    while (queue.length > 0 && counts.pages + counts.downloads < maxPages) {
      const url = queue.shift();
      const reply = await get(url);
      if (reply.status >= 500) {
        if (reply.status === 501 && NOT_PROVIDED.has(requestKind(url))) counts.notProvided++;
        else problems.push(`${reply.status} for ${url}: ${reply.body.toString().slice(0, 200)}`);
        continue;
      }
      if (reply.status >= 400) {
        counts.refused++;
        continue;
      }
      const type = String(reply.headers['content-type'] || '');
      if (!type.startsWith('text/html')) {
        counts.downloads++;
        const disposition = reply.headers['content-disposition'] || '';
        if (!/^attachment;\s*filename="[^"\r\n]*";\s*filename\*=UTF-8''/.test(disposition))
          problems.push(`download ${url} (${type}) has no proper Content-Disposition: "${disposition}"`);
        for (const [kind, signature] of SIGNATURES)
          if (type.startsWith(kind) && !reply.body.subarray(0, signature.length).equals(signature))
            problems.push(`download ${url} is not a ${kind} file`);
        const u = new URL(url);
        files.push({ request: requestKind(url), guid: u.searchParams.get('guid') || '',
                     object: u.searchParams.get('object') || '', format: u.searchParams.get('format') || '',
                     type, bytes: reply.body.length });
        continue;
      }
      counts.pages++;
      current = url;
      const response = await page.goto(url, { waitUntil: 'load' });
      if (!response || response.status() >= 400) {
        problems.push(`browser got ${response ? response.status() : 'nothing'} for ${url}`);
        continue;
      }
      const found = await page.evaluate((everyChoice) => {
        const images = [...document.images].map((img) => {
          const map = img.useMap ? document.querySelector(`map[name="${img.useMap.replace(/^#/, '')}"]`) : null;
          const areas = map ? [...map.areas].map((a) => ({ shape: a.shape, coords: a.coords, title: a.title })) : [];
          return { src: img.src, loaded: img.complete && img.naturalWidth > 0, width: img.naturalWidth,
                   height: img.naturalHeight, map: img.useMap, mapFound: map !== null, areas };
        });
        const links = [...document.querySelectorAll('a[href]')].map((a) => a.href);
        const forms = [...document.forms].map((form) => {
          const action = new URL(form.getAttribute('action') || '', document.baseURI);
          action.search = '';
          const submits = [...form.querySelectorAll('input[type=submit][name]:not([disabled])')];
          // The form as it opens, then with each other choice of each radio group.
          const variants = [new FormData(form)];
          if (everyChoice) {
            const radios = [...form.querySelectorAll('input[type=radio][name]:not([disabled])')];
            for (const radio of radios.filter((r) => !r.checked)) {
              const data = new FormData(form);
              data.set(radio.name, radio.value);
              variants.push(data);
            }
          }
          const urls = [];
          // One submission per named submit button, or one without.
          for (const data of variants)
            for (const button of submits.length > 0 ? submits : [null]) {
              const params = new URLSearchParams();
              for (const [name, value] of data) params.append(name, value);
              if (button) params.append(button.name, button.value);
              urls.push(`${action.href}?${params}`);
            }
          return { method: (form.method || 'get').toLowerCase(), urls };
        });
        // The station's sheet lays the header out as a row of blocks.
        const sheets = [...document.styleSheets].filter((sheet) => sheet.href && sheet.href.endsWith('/style.css'));
        const header = document.getElementById('header');
        const styled = sheets.length === 1 && sheets[0].cssRules.length > 0 && header !== null &&
                       getComputedStyle(header).display === 'flex';
        return { images, links, forms, styled };
      }, EVERY_CHOICE);
      if (!found.styled) problems.push(`the style sheet is not applied on ${url}`);
      for (const image of found.images) {
        if (!image.loaded) problems.push(`image ${image.src} did not load on ${url}`);
        await checkImage(image.src, url);
        if (image.map && !image.mapFound) problems.push(`image ${image.src} on ${url} names a missing map ${image.map}`);
        for (const area of image.areas) {
          const c = area.coords.split(',').map(Number);
          if (area.shape !== 'rect' || c.length !== 4 || c.some((v) => !Number.isFinite(v)) || c[0] < 0 || c[1] < 0 ||
              c[0] > c[2] || c[1] > c[3] || c[2] > image.width || c[3] > image.height)
            problems.push(`area ${area.shape} "${area.coords}" of ${image.src} on ${url} is not inside its ${image.width}x${image.height} picture`);
        }
        if (requestKind(image.src) !== 'image') {
          const u = new URL(image.src);
          pictures.push({ request: requestKind(image.src), guid: u.searchParams.get('guid') || '',
                          format: u.searchParams.get('format') || '', width: image.width, height: image.height,
                          areas: image.areas });
          // The first page showing a window's picture, as a person sees it.
          const shot = `${process.env.CRAWL_SHOTS}/${requestKind(image.src)}-page.png`;
          if (process.env.CRAWL_SHOTS && !shots.has(shot)) {
            shots.add(shot);
            await page.screenshot({ path: shot, fullPage: true });
          }
        }
      }
      const next = [...found.links];
      for (const form of found.forms) {
        if (form.method !== 'get') problems.push(`form with method ${form.method} on ${url}`);
        next.push(...form.urls);
      }
      for (const link of next) {
        const target = new URL(link, url);
        if (target.origin !== origin) continue;
        target.hash = '';
        if (target.pathname === '/logout') {
          logout = target.href;
          continue;
        }
        if (!seen.has(key(target.href))) {
          seen.add(key(target.href));
          queue.push(target.href);
        }
      }
    }
    if (queue.length > 0) problems.push(`more than ${maxPages} pages: the crawl stopped with ${queue.length} left`);
    if (logout) {
      current = logout;
      const response = await page.goto(logout, { waitUntil: 'load' });
      if (!response || response.status() >= 500) problems.push(`logout answered ${response && response.status()}`);
    } else if (user) {
      problems.push('no logout link');
    }
  } finally {
    await browser.close();
  }
}

const deadline = setTimeout(() => {
  problems.push('the crawl did not end in time');
  finish(1);
}, Number(process.env.CRAWL_TIMEOUT_MS || 180000));

function finish(code) {
  clearTimeout(deadline);
  process.stdout.write(JSON.stringify({ user, counts, problems, pictures, files }, null, 1) + '\n');
  process.exit(code);
}

main().then(
  () => finish(problems.length === 0 ? 0 : 1),
  (error) => {
    problems.push(`crawl failed: ${error.stack || error}`);
    finish(1);
  });
