// The page's service worker: it keeps the page's own files, so that the page opens and
// packs without a network once it has been loaded. Every request goes to the network
// first, so that a new build is seen at once; the kept copy answers when that fails.
'use strict';

const CACHE = 'zvpack-page';
const FILES = ['./', 'index.html', 'style.css', 'app.js', 'worker.js', 'zarvel.js', 'zarvel.wasm',
  'manifest.webmanifest', 'icon.svg'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

async function answer(request) {
  const cache = await caches.open(CACHE);
  try {
    const response = await fetch(request);
    if (response.ok) await cache.put(request, response.clone());
    return response;
  } catch (error) {
    const kept = await cache.match(request, { ignoreSearch: true });
    if (kept) return kept;
    throw error;
  }
}

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(answer(request));
});
