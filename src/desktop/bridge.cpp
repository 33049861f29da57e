/*
 * Assembles the script that gives a page its window.hearthwell object and its window dragging. The
 * caller supplies the JavaScript that delivers messages; bridge calls go through postCall as a
 * method name with an argument list, while drags go through postDrag.
 */
#include "desktop/bridge.h"

namespace hw::desktop {

// The arguments are pasted in unescaped as source text, so each must be a complete JavaScript
// expression; postCall and postDrag must evaluate to functions.
std::string pageScript(std::string_view postCall, std::string_view postDrag, std::string_view fontFamilies) {
    std::string s = "(() => {\n'use strict';\nconst postCall = ";
    s += postCall;
    s += ";\nconst postDrag = ";
    s += postDrag;
    s += ";\nconst fontFamilies = ";
    s += fontFamilies.empty() ? std::string_view("undefined") : fontFamilies;
    // A press at (100, 100) moved to (102, 101) does nothing; at (103, 100) it posts one drag,
    // since press is cleared first. The second press of a double click has detail 2 and never arms
    // a drag.
    s += R"JS(;
const call = (method, args) => postCall({method, args});
const bridge = Object.freeze({
  GetApiBase: () => call('GetApiBase', []),
  GetAppInfo: () => call('GetAppInfo', []),
  OpenDataDir: (path) => call('OpenDataDir', [path == null ? '' : path]),
  WindowMinimise: () => call('WindowMinimise', []),
  WindowToggleMaximise: () => call('WindowToggleMaximise', []),
  Quit: () => call('Quit', []),
  FontFamilies: fontFamilies === undefined ? undefined : Object.freeze(fontFamilies),
});
Object.defineProperty(window, 'hearthwell', {value: bridge, enumerable: false, configurable: false, writable: false});

// The drag region: elements whose --hw-drag is "drag". The move starts only after 3 px so that
// clicks and double clicks on the bar still reach the page.
const never = 'button, a, input, select, textarea, option, label, [role="button"], [contenteditable]';
const draggable = (el) => {
  if (!(el instanceof Element) || el.closest(never)) return false;
  return getComputedStyle(el).getPropertyValue('--hw-drag').trim() === 'drag';
};
let press = null;
addEventListener('mousedown', (e) => {
  press = (e.button === 0 && e.detail < 2 && draggable(e.target)) ? {x: e.screenX, y: e.screenY} : null;
}, true);
addEventListener('mousemove', (e) => {
  if (!press) return;
  if ((e.buttons & 1) === 0) { press = null; return; }
  if (Math.max(Math.abs(e.screenX - press.x), Math.abs(e.screenY - press.y)) >= 3) {
    press = null;
    postDrag({});
  }
}, true);
addEventListener('mouseup', () => { press = null; }, true);
addEventListener('blur', () => { press = null; });
})();
)JS";
    return s;
}

}  // namespace hw::desktop
