// Window control for the page: the frameless window has no system title
// bar, so the page's own buttons and drag area ask the shell through the
// bridge. Loaded on demand the first time the page needs its window.
import { invoke } from './bridge.js';

class AppWindow {
  minimize() {
    return invoke('window_minimize');
  }
  close() {
    return invoke('window_close');
  }
  /** Moves the window with the pointer; call it from a primary-button press. */
  startDragging() {
    return invoke('window_start_drag');
  }
  /** Brings the window to the front. */
  setFocus() {
    return invoke('window_set_focus');
  }
}

let current = null;

/** The page's own window (there is only one). */
export function getCurrentWindow() {
  current ??= new AppWindow();
  return current;
}
