// Links that belong in the user's browser, not in the window: a primary
// click on a link with target _blank, or with Ctrl or Shift held, on an
// http, https, mailto or tel address is cancelled here and the address is
// handed to the back end, which opens it with the system's default handler.
// The window itself never navigates away from the page.
import { invoke } from './bridge.js';
import { opensOutside } from './state.js';

export function installLinkOpener(doc = document) {
  doc.addEventListener(
    'click',
    (e) => {
      const link = e.target instanceof Element ? e.target.closest('a[href]') : null;
      if (!link) return;
      const click = { button: e.button, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, metaKey: e.metaKey, altKey: e.altKey };
      if (!opensOutside(click, { href: link.href, target: link.target })) return;
      e.preventDefault();
      e.stopPropagation();
      invoke('open_external', { url: link.href }).catch((err) => console.error('打开链接失败:', err));
    },
    true,
  );
}
