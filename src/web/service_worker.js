// The service worker: keeps the site's files so that the page works offline once it has been
// loaded. Same-origin GETs go to the network first, so that a new release is used as soon as it is
// published, and each answer refreshes the cache; without a network the cache answers.
const CACHE = 'qxflash-site-1';
const FILES = [
  './', 'index.html', 'app.css', 'app.js', 'serial.js', 'fake_serial.js', 'qxflash.js',
  'qxflash.wasm', 'qxsim.js', 'qxsim.wasm', 'madi_qx.jpg', 'icon.svg', 'manifest.webmanifest',
];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)));
  self.skipWaiting();
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys().then((keys) =>
    Promise.all(keys.filter((key) => key !== CACHE).map((key) => caches.delete(key)))));
  self.clients.claim();
});

self.addEventListener('fetch', (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== 'GET' || url.origin !== self.location.origin) {
    return;
  }
  event.respondWith(fetch(event.request)
    .then((response) => {
      if (response.ok) {
        const copy = response.clone();
        caches.open(CACHE).then((cache) => cache.put(event.request, copy));
      }
      return response;
    })
    .catch(() => caches.match(event.request, { ignoreSearch: true })));
});
