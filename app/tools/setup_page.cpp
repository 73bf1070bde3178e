/*
 * Holds the setup window's page as one self-contained HTML document and fills in its logo. The
 * page drives the install: once the window's bridge object is ready it calls start(), and from
 * then on the program pushes calls to the global functions progress(done, total) and fail(msg).
 * Those two names and their argument order must match the scripts built for the setup install.
 * Progress only moves a target value, which an animation loop follows, while a failure swaps the
 * tile strip for a message and a retry button that starts the whole run again.
 */
#include "app/tools/setup_page.h"

#include "app/core/base64.h"
#include "app/core/file_bytes.h"

namespace vesk {

// The canvas is 800 x 80 pixels, drawn at scale 2 in a 400 x 40 space. Each frame moves the shown
// fraction 15% of the way to the target, then multiplies it by 25, the number of tiles, so that
// factor must change with the tile table. At a shown fraction of 0.5 the value is 12.5: tiles 0 to
// 11 are full, tile 12 is drawn at half size and the rest show only their rail. The label rounds
// up, so 10,000,000 bytes remaining read as "10 MB left". A total of 0 keeps the strip empty
// instead of dividing by zero.
const char* const kToolInstallPage = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Vesk</title>
<style>
:root {
  --fond: #F4F3EF; --encre: #1A1A18; --gris: #6B6A64; --rail: #E2E1DB; --jaune: #FFC600;
}
@media (prefers-color-scheme: dark) {
  :root { --fond: #1A1A18; --encre: #F4F3EF; --gris: #A3A29B; --rail: #2C2C29; --jaune: #FFC600; }
}
html, body { height: 100%; }
body {
  margin: 0; background: var(--fond); color: var(--encre);
  font-family: "Hanken Grotesk", system-ui, sans-serif;
  user-select: none; -webkit-user-select: none;
}
.colonne {
  box-sizing: border-box; height: 100%; padding: 30px;
  display: flex; flex-direction: column; justify-content: center;
}
.tete { display: flex; align-items: center; gap: 12px; }
.tete img { width: 28px; height: 28px; }
.tete h1 { font-size: 20px; font-weight: 600; margin: 0; }
#cases { display: block; width: 400px; height: 40px; max-width: 100%; margin: 18px 0 6px; }
#info { font-size: 13px; color: var(--gris); text-align: right; min-height: 18px; margin: 0; }
#retry {
  display: none; align-self: flex-start; font-family: inherit; font-size: 14px; font-weight: 600;
  border: none; border-radius: 8px; padding: 9px 18px; margin-top: 10px;
  background: var(--jaune); color: #1A1A18; cursor: pointer;
}
body.erreur #cases { display: none; }
body.erreur #info { text-align: left; margin-top: 18px; }
body.erreur #retry { display: block; }
</style>
</head>
<body>
<div class="colonne">
  <div class="tete"><img src="__LOGO__" alt=""><h1>Getting Vesk ready</h1></div>
  <canvas id="cases" width="800" height="80"></canvas>
  <p id="info">Connecting...</p>
  <button id="retry" type="button">Try again</button>
</div>
<script>
(function () {
  var cible = 0, vu = 0;
  var info = document.getElementById('info');
  var canvas = document.getElementById('cases');
  var ctx = canvas.getContext('2d');
  // x, y, side, shape, quarter turns, background (null: window), piece
  var TUILES = [
    [0, 0, 40, 'quart', 0, '#5C9EFF', '#FFC600'],
    [40, 0, 40, 'quart', 1, null, '#FF4FCF'],
    [80, 0, 40, 'disque', 1, null, '#A3E635'],
    [120, 0, 40, 'quart', 0, '#FF4FCF', '#FFC600'],
    [160, 0, 20, 'quart', 3, null, '#5C9EFF'],
    [160, 20, 10, 'disque', 1, null, '#A3E635'],
    [160, 30, 10, 'quart', 3, null, '#A3E635'],
    [170, 20, 10, 'demi', 1, null, '#FFC600'],
    [170, 30, 10, 'quart', 3, '#FF4FCF', '#5C9EFF'],
    [180, 0, 20, 'quart', 2, '#FFC600', '#5C9EFF'],
    [180, 20, 20, 'quart', 0, null, '#A3E635'],
    [200, 0, 20, 'disque', 1, null, '#FF4FCF'],
    [200, 20, 20, 'quart', 2, null, '#FF7A1A'],
    [220, 0, 20, 'demi', 1, null, '#FFC600'],
    [220, 20, 20, 'quart', 0, null, '#FF4FCF'],
    [240, 0, 40, 'logo', 2, '#A3E635', '#5C9EFF'],
    [280, 0, 40, 'demi', 2, '#FFC600', '#5C9EFF'],
    [320, 0, 40, 'demi', 3, '#FF4FCF', '#A3E635'],
    [360, 0, 20, 'quart', 2, null, '#FF4FCF'],
    [360, 20, 10, 'quart', 3, null, '#A3E635'],
    [360, 30, 10, 'quart', 0, null, '#FFC600'],
    [370, 20, 10, 'disque', 1, null, '#FFC600'],
    [370, 30, 10, 'quart', 3, '#FFC600', '#FF4FCF'],
    [380, 0, 20, 'demi', 3, null, '#A3E635'],
    [380, 20, 20, 'demi', 0, '#5C9EFF', '#FF7A1A']
  ];
  // The product's mark, an outline in a 720 x 720 box.
  var MARQUE = new Path2D('M60 110 L240 110 L360 455 L480 110 L660 110 L440 650 L280 650 Z');

  function ease(t) { return t < 0.5 ? 2 * t * t : 1 - Math.pow(2 - 2 * t, 2) / 2; }

  function forme(kind, side) {
    var h = side / 2;
    ctx.beginPath();
    if (kind === 'disque') {
      ctx.arc(0, 0, 0.8 * h, 0, 2 * Math.PI);
    } else if (kind === 'quart') {
      ctx.moveTo(-h, h);
      ctx.arc(-h, h, side, -Math.PI / 2, 0);
      ctx.closePath();
    } else if (kind === 'demi') {
      ctx.moveTo(-h, h);
      ctx.arc(0, h, h, Math.PI, 2 * Math.PI);
      ctx.closePath();
    } else {
      ctx.save();
      ctx.translate(-0.8 * h, -0.8 * h);
      ctx.scale(0.8 * side / 720, 0.8 * side / 720);
      ctx.fill(MARQUE);
      ctx.restore();
      return;
    }
    ctx.fill();
  }

  function dessine() {
    ctx.setTransform(2, 0, 0, 2, 0, 0);
    ctx.clearRect(0, 0, 400, 40);
    vu += (cible - vu) * 0.15;
    var n = 25 * vu;
    var style = getComputedStyle(document.documentElement);
    var rail = style.getPropertyValue('--rail').trim();
    var fond = style.getPropertyValue('--fond').trim();
    for (var i = 0; i < TUILES.length; i++) {
      var t = TUILES[i], x = t[0], y = t[1], side = t[2];
      ctx.fillStyle = rail;
      ctx.fillRect(x + 1, y + 1, side - 2, side - 2);
      var v = Math.min(1, Math.max(0, n - i));
      if (v === 0) continue;
      ctx.save();
      ctx.beginPath();
      ctx.rect(x, y, side, side);
      ctx.clip();
      ctx.fillStyle = t[5] || fond;
      ctx.fillRect(x, y, side, side);
      ctx.translate(x + side / 2, y + side / 2);
      ctx.rotate(t[4] * Math.PI / 2);
      var k = ease(v);
      ctx.scale(k, k);
      ctx.fillStyle = t[6];
      forme(t[3], side);
      ctx.restore();
    }
    requestAnimationFrame(dessine);
  }

  window.progress = function (done, total) {
    cible = total ? Math.min(1, done / total) : 0;
    info.textContent = Math.ceil(Math.max(0, total - done) / 1048576) + ' MB left';
  };
  window.fail = function (msg) {
    document.body.className = 'erreur';
    info.textContent = msg;
  };
  function go() {
    document.body.className = '';
    info.textContent = 'Connecting...';
    cible = 0;
    vu = 0;
    window.veskApi.start();
  }
  document.getElementById('retry').addEventListener('click', go);
  if (window.veskApi && window.veskApi.ready) go();
  else window.addEventListener('veskapiready', go, { once: true });
  requestAnimationFrame(dessine);
})();
</script>
</body>
</html>
)HTML";

// Embeds the icon in the page itself, so the page needs no file access to show it. Base64 text
// holds no quote character and can stand inside the src attribute as it is. An icon that cannot be
// read gives an empty string, and the page is still produced, without its picture.
std::string setup_logo_data_uri(const std::filesystem::path& base_dir) {
  std::optional<std::string> png = read_file_bytes(base_dir / "assets" / "vesk_icon_64.png");
  if (!png) return {};
  return "data:image/png;base64," + encode_base64(*png);
}

// Works on a fresh copy of the template, so the constant stays unchanged and each call reads the
// icon again.
std::string setup_page_html(const std::filesystem::path& base_dir) {
  std::string page = kToolInstallPage;
  std::string logo = setup_logo_data_uri(base_dir);
  // The 8 is the length of the placeholder "__LOGO__". The search resumes behind the inserted
  // text, so the long data URI is not scanned again. With an empty logo it resumes at the same
  // offset, which still ends because the placeholder there has been removed.
  for (size_t at = page.find("__LOGO__"); at != std::string::npos; at = page.find("__LOGO__", at + logo.size()))
    page.replace(at, 8, logo);
  return page;
}

}  // namespace vesk
