// A scripted fake of WebHID (navigator.hid and one HIDDevice), put into the
// page before its script runs, as the hidapi backend is tested against a
// fake hidapi. The device knows nothing of the protocol: it recognises the
// requests by their first bytes and answers with frames written out here.
// `options`: chooser 'none' (nothing chosen) or 'device'; failFirstSend (the
// first sendReport rejects); burst (the first version reply comes as noise
// and a reply split over two reports, all in one go); goneOnProgram (the
// device leaves on the first program batch).
'use strict';

function installFakeHid(options) {
  const VERSION_REPLY = [0x01, 0x10, 0x01, 0x10, 0x01, 0x02, 0x43, 0x24, 0x04];  // 01 01 02
  const ERASE_REPLY = [0x01, 0x02, 0x42, 0x20, 0x04];  // 02
  const report = (bytes, padFirst = false) => {
    const out = new Uint8Array(64).fill(0xff);
    out.set(bytes, padFirst ? 64 - bytes.length : 0);
    return out;
  };

  const fake = {
    sent: [], requests: [], getDevicesCalls: 0, versionReplies: 0, sendFailures: 0,
    options,
  };
  window.fakeHid = fake;

  const hid = new EventTarget();
  class FakeDevice extends EventTarget {
    constructor() {
      super();
      this.vendorId = 0x7a31;
      this.productId = 0x0005;
      this.productName = 'Fake bootloader';
      this.collections = [];
      this.opened = false;
      this.gone = false;
    }
    async open() {
      if (this.gone) throw new DOMException('gone', 'NotFoundError');
      this.opened = true;
    }
    async close() { this.opened = false; }
    input(bytes) {
      const event = new Event('inputreport');
      event.device = this;
      event.reportId = 0;
      event.data = new DataView(bytes.buffer);
      this.dispatchEvent(event);
    }
    leave() {
      this.gone = true;
      this.opened = false;
      const event = new Event('disconnect');
      event.device = this;
      hid.dispatchEvent(event);
    }
    async sendReport(reportId, data) {
      const bytes = Array.from(new Uint8Array(data.buffer || data, data.byteOffset || 0,
        data.byteLength));
      fake.sent.push({ reportId, length: bytes.length, first: bytes.slice(0, 3) });
      if (this.gone || !this.opened) throw new DOMException('not open', 'InvalidStateError');
      if (options.failFirstSend && fake.sent.length === 1) {
        fake.sendFailures++;
        throw new DOMException('failed', 'NetworkError');
      }
      // Answers arrive later, as events of their own.
      setTimeout(() => this.answer(bytes), 1);
    }
    answer(bytes) {
      if (this.gone || bytes[0] !== 0x01) return;
      if (bytes[1] === 0x10 && bytes[2] === 0x01) {  // version request
        if (options.burst) {
          if (fake.versionReplies++ > 0) return;
          // Noise, then the reply cut after its first DLE, both at once.
          this.input(report(new Array(64).fill(0x55)));
          this.input(report(VERSION_REPLY.slice(0, 2), true));
          this.input(report(VERSION_REPLY.slice(2)));
          return;
        }
        fake.versionReplies++;
        this.input(report(VERSION_REPLY));
      } else if (bytes[1] === 0x02) {  // erase
        this.input(report(ERASE_REPLY));
      } else if (bytes[1] === 0x03 && options.goneOnProgram) {
        this.leave();
      }
    }
  }
  const device = new FakeDevice();
  fake.device = device;
  let granted = false;
  hid.requestDevice = async (request) => {
    fake.requests.push(JSON.parse(JSON.stringify(request)));
    if (options.chooser === 'none') return [];
    granted = true;
    return [device];
  };
  hid.getDevices = async () => {
    fake.getDevicesCalls++;
    return granted && !device.gone ? [device] : [];
  };
  Object.defineProperty(Navigator.prototype, 'hid', { get: () => hid, configurable: true });
}

module.exports = { installFakeHid };
