// The page's side of the bridge: one call() over the host's window.velora. Every request's arguments are made
// well-formed first; the host's error envelope becomes a BridgeError with its code. "EDROPPED" (the native side
// dropped the request, as at shutdown) reads as a cancelled request.

import { wellFormedDeep } from './wellformed.js';

export class BridgeError extends Error {
  constructor(code, message) {
    super(message || code || 'EFAIL');
    this.code = code || 'EFAIL';
  }
}

export class Bridge {
  // |velora| is the host's window.velora ({invoke, on}); the page never defines it itself.
  constructor(velora) {
    this.velora = velora;
  }

  get available() {
    return !!(this.velora && typeof this.velora.invoke === 'function');
  }

  // call sends one request and resolves with the native result. It rejects with a BridgeError for the error
  // envelope (code "EBUSY" when a native dialog is already pending) and resolves {cancelled: true} for
  // "EDROPPED".
  async call(method, args) {
    if (!this.available) throw new BridgeError('ENOBRIDGE', 'bridge not available');
    try {
      return await this.velora.invoke(method, wellFormedDeep(args || {}));
    } catch (error) {
      const code = error && error.code ? String(error.code) : 'EFAIL';
      if (code === 'EDROPPED') return { cancelled: true };
      throw new BridgeError(code, error && error.message);
    }
  }

  on(event, handler) {
    if (this.velora && typeof this.velora.on === 'function') this.velora.on(event, handler);
  }
}
