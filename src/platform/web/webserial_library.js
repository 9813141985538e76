// The imports of the Web Serial module (webserial_imports.h), linked into the page's program with
// --js-library. Each one forwards to the page's serial binding, Module.qxSerial (serial.js). Those
// that wait for the browser suspend the program through Asyncify and resume it with the answer;
// when the answer is already there they return at once, unless the program has held the page
// long enough that it should have a turn of its event loop first.
//
// A suspended call is resumed by calling the import again while Asyncify rewinds: it then
// returns the answer that was kept when it came (qxwsResumed), and does nothing else.
mergeInto(LibraryManager.library, {
  $qxwsResumed__deps: ['$Asyncify'],
  $qxwsResumed: function() {
    return Asyncify.state === Asyncify.State.Rewinding;
  },
  $qxwsAwait__deps: ['$Asyncify'],
  // `kind` names the wait for the binding's count of suspensions.
  $qxwsAwait: function(promise, finish, kind) {
    Module['qxSerial'].suspending(kind);
    return Asyncify.handleSleep(function(wakeUp) {
      promise.then(function(value) { wakeUp(finish(value)); });
    });
  },
  $qxwsAnswer__deps: ['$qxwsAwait'],
  // `ready` is the answer when it needs no waiting, else null; `later` makes the promise of it.
  $qxwsAnswer: function(ready, later, finish, kind) {
    var serial = Module['qxSerial'];
    if (ready !== null && !serial.dueForTurn()) {
      return finish(ready);
    }
    if (ready !== null) {
      return qxwsAwait(serial.turn().then(function() { return ready; }), finish, 'turn');
    }
    return qxwsAwait(later(), finish, kind);
  },

  qxweb_tick__deps: ['$qxwsAnswer', '$qxwsResumed'],
  qxweb_tick: function() {
    if (qxwsResumed()) return Asyncify.handleSleep(function() {});
    var serial = Module['qxSerial'];
    return qxwsAnswer(0, null, function() { return serial.now() >>> 0; }, 'other');
  },
  qxws_refresh__deps: ['$qxwsAwait', '$qxwsResumed'],
  qxws_refresh: function() {
    if (qxwsResumed()) return Asyncify.handleSleep(function() {});
    return qxwsAwait(Module['qxSerial'].refresh(), function(count) { return count; }, 'other');
  },
  qxws_port_id: function(index) {
    return Module['qxSerial'].portId(index);
  },
  qxws_picked: function() {
    return Module['qxSerial'].pickedIndex();
  },
  qxws_open__deps: ['$qxwsAwait', '$qxwsResumed'],
  qxws_open: function(index) {
    if (qxwsResumed()) return Asyncify.handleSleep(function() {});
    return qxwsAwait(Module['qxSerial'].open(index), function(handle) { return handle; }, 'other');
  },
  qxws_close__deps: ['$qxwsAwait', '$qxwsResumed'],
  qxws_close: function(handle) {
    if (qxwsResumed()) return Asyncify.handleSleep(function() {});
    return qxwsAwait(Module['qxSerial'].close(handle), function(status) { return status; }, 'other');
  },
  qxws_set_timeouts: function(handle, readMs, writeMs) {
    return Module['qxSerial'].setTimeouts(handle, readMs >>> 0, writeMs >>> 0);
  },
  qxws_read__deps: ['$qxwsAnswer', '$qxwsResumed'],
  qxws_read: function(handle, buffer, count, got) {
    if (qxwsResumed()) return Asyncify.handleSleep(function() {});
    var serial = Module['qxSerial'];
    return qxwsAnswer(serial.readNow(handle, count >>> 0),
                      function() { return serial.read(handle, count >>> 0); },
                      function(result) {
                        HEAPU8.set(result.bytes, buffer);
                        HEAPU32[got >> 2] = result.bytes.length;
                        return result.status;
                      }, 'read');
  },
  qxws_write__deps: ['$qxwsAwait', '$qxwsResumed'],
  qxws_write: function(handle, buffer, count, written) {
    if (qxwsResumed()) return Asyncify.handleSleep(function() {});
    var serial = Module['qxSerial'];
    var bytes = HEAPU8.slice(buffer, buffer + (count >>> 0));
    var finish = function(result) {
      HEAPU32[written >> 2] = result.written;
      return result.status;
    };
    var ready = serial.writeNow(handle, bytes);
    return ready !== null ? finish(ready) : qxwsAwait(serial.write(handle, bytes), finish, 'write');
  },
  qxws_purge: function(handle, mask) {
    return Module['qxSerial'].purge(handle, mask);
  },
  qxws_queued: function(handle, rxBytes) {
    var queued = Module['qxSerial'].queued(handle);
    HEAPU32[rxBytes >> 2] = queued.count;
    return queued.status;
  },
  qxws_open_error: function(text, size) {
    stringToUTF8(Module['qxSerial'].openError(), text, size);
  },
});
