// The service worker: keeps one release of the site, so that the page works offline once it has
// been loaded and never mixes the files of two releases (a host with long cache times could hand
// out one release's qxflash.js with another's qxflash.wasm). RELEASE above (site_release.py)
// lists the release's files with their SHA-256; its build names the release's own cache.
//
// A new release installs beside the running one: each file fetched past the HTTP cache and checked
// against its digest (a host caught half-way through an upload fails the install, which the
// browser tries again later). It waits until the page says that the user wants it (release.js),
// or until no tab of the old release is open, then takes over and removes the old cache. Only the
// release's own files are answered from the cache, whatever their query string; downloads/ and
// anything else go to the network and are not kept.
const CACHE_PREFIX = 'qxflash-';
const CACHE = `${CACHE_PREFIX}${RELEASE.version}-${RELEASE.build}`;
const SCOPE = new URL('./', self.location.href);

// The release's file name for a request, or null when the request is not for one of them.
function releaseFile(request) {
  const url = new URL(request.url);
  if (request.method !== 'GET' || url.origin !== SCOPE.origin ||
      !url.pathname.startsWith(SCOPE.pathname)) {
    return null;
  }
  const name = url.pathname.slice(SCOPE.pathname.length) || 'index.html';
  return Object.prototype.hasOwnProperty.call(RELEASE.files, name) ? name : null;
}

function hex(buffer) {
  return Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
}

async function fetchChecked(name) {
  const response = await fetch(new URL(name, SCOPE), { cache: 'reload' });
  if (!response.ok) {
    throw new Error(`${name}: ${response.status}`);
  }
  const sum = hex(await crypto.subtle.digest('SHA-256', await response.clone().arrayBuffer()));
  if (sum !== RELEASE.files[name]) {
    throw new Error(`${name} is not the file of release ${RELEASE.build}`);
  }
  return response;
}

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const responses = await Promise.all(Object.keys(RELEASE.files).map(
      async (name) => [name, await fetchChecked(name)]));
    const cache = await caches.open(CACHE);
    await Promise.all(responses.map(([name, response]) => cache.put(name, response)));
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    const keys = await caches.keys();
    await Promise.all(keys.filter((key) => key.startsWith(CACHE_PREFIX) && key !== CACHE)
      .map((key) => caches.delete(key)));
    await self.clients.claim();
  })());
});

self.addEventListener('message', (event) => {
  if (event.data && event.data.type === 'take-over') {
    self.skipWaiting();
  }
});

self.addEventListener('fetch', (event) => {
  const name = releaseFile(event.request);
  if (name === null) {
    return;
  }
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    return (await cache.match(name)) || fetch(event.request);
  })());
});
