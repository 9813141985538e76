// The page's own release: shows which build of the page this is (beside the firmware's version
// and date, which the program shows), offers the desktop downloads only when the site carries
// them, and runs the service worker: when a new release of the page has been fetched and checked,
// it says so and takes it over on the user's word.
const $ = (id) => document.getElementById(id);

async function showRelease() {
  let release;
  try {
    const response = await fetch('release.json');
    release = await response.json();
  } catch {
    return;
  }
  const date = release.date ? ` of ${release.date}` : '';
  $('release').textContent = `Page ${release.version}, build ${release.build}${date}`;
  $('downloads').hidden = !release.downloads;
}

// A worker that waits while this page's release runs it: a new release of the page.
function offerUpdate(worker) {
  $('update').hidden = false;
  $('update-reload').addEventListener('click', () => {
    worker.postMessage({ type: 'take-over' });
  }, { once: true });
}

async function runWorker() {
  if (!('serviceWorker' in navigator) || !window.isSecureContext) {
    return;
  }
  const registration = await navigator.serviceWorker.register('sw.js');
  // The new release reloads the page once it has taken over (and only then: a first install has
  // nothing to replace).
  const hadController = navigator.serviceWorker.controller !== null;
  navigator.serviceWorker.addEventListener('controllerchange', () => {
    if (hadController) {
      location.reload();
    }
  });
  const follow = (worker) => {
    worker.addEventListener('statechange', () => {
      if (worker.state === 'installed' && navigator.serviceWorker.controller) {
        offerUpdate(worker);
      }
    });
  };
  if (registration.waiting && hadController) {
    offerUpdate(registration.waiting);
  }
  // The browser looks for a new release as the page loads: it may have begun already.
  if (registration.installing) {
    follow(registration.installing);
  }
  registration.addEventListener('updatefound', () => follow(registration.installing));
}

showRelease();
runWorker().catch(() => {});
