// What each output container takes, as the form shows it: the options of
// the container (the backend checks and clamps them again) and the
// extension of its files.
export const containers = [
  ["auto", "Auto (keep each file's format)"], ["jpeg", "JPEG"], ["png", "PNG"], ["webp", "WebP"],
  ["avif", "AVIF"], ["gif", "GIF"], ["tiff", "TIFF"], ["bmp", "BMP"], ["jpeg2000", "JPEG 2000"], ["exr", "EXR"],
];
export const extensions = {
  jpeg: ".jpg", png: ".png", webp: ".webp", exr: ".exr", tiff: ".tiff", bmp: ".bmp", gif: ".gif", jpeg2000: ".jp2",
  avif: ".avif",
};

const range = (key, label, low, high, value, hint) => ({ key, label, type: "range", low, high, value, hint });
const choice = (key, label, values, value) => ({ key, label, type: "choice", values, value });

export const containerOptions = {
  jpeg: [range("quality", "Quality (2 best - 31 smallest)", 2, 31, 5),
    choice("chroma_subsampling", "Chroma", ["420", "422", "444"], "420")],
  png: [range("compression", "Compression (0-9)", 0, 9, 6),
    choice("predictor", "Predictor", ["none", "sub", "up", "avg", "paeth", "mixed"], "mixed")],
  webp: [range("quality", "Quality (0-100)", 0, 100, 80), choice("lossless", "Lossless", ["0", "1"], "0"),
    choice("preset", "Preset", ["none", "default", "picture", "photo", "drawing", "icon", "text"], "none")],
  exr: [choice("compression", "Compression", ["none", "rle", "zip1", "zip16"], "zip16"),
    choice("color_depth", "Samples", ["half", "float"], "float")],
  tiff: [choice("compression", "Compression", ["raw", "packbits", "lzw", "deflate"], "deflate"),
    choice("color_depth", "Depth", ["8bit", "16bit"], "8bit")],
  bmp: [choice("color_depth", "Depth (32-bit keeps alpha)", ["32bit", "24bit", "16bit", "8bit"], "32bit")],
  gif: [range("colors", "Colours (2-256)", 2, 256, 256),
    choice("dither", "Dither", ["sierra2_4a", "bayer", "heckbert", "floyd_steinberg", "sierra2", "sierra3", "none"],
      "sierra2_4a")],
  jpeg2000: [range("compression", "Compression (0-100)", 0, 100, 50),
    choice("transform", "Transform", ["reversible", "irreversible"], "reversible")],
  avif: [range("quality", "Quality (0 best - 63 smallest)", 0, 63, 30),
    choice("color_depth", "Depth", ["8bit", "10bit", "12bit"], "8bit")],
  auto: [],
};

export const baseOptions = [
  choice("rotate", "Rotate", ["none", "cw90", "ccw90", "180", "hflip", "vflip"], "none"),
  choice("crop_ratio", "Crop", ["original", "1:1", "4:3", "3:4", "3:2", "2:3", "16:9", "9:16", "4:5"], "original"),
  choice("background", "Background", ["auto", "white", "black"], "auto"),
  choice("metadata", "Metadata", ["strip", "keep"], "strip"),
];

// What each choice reads as in the form; a value not listed shows as it is.
export const choiceWords = {
  rotate: { none: "No rotation", cw90: "Rotate 90° clockwise", ccw90: "Rotate 90° anticlockwise", 180: "Rotate 180°",
    hflip: "Mirror left to right", vflip: "Flip upside down" },
  crop_ratio: { original: "No crop" },
  background: { auto: "Automatic", white: "White", black: "Black" },
  metadata: { strip: "Remove", keep: "Keep" },
  lossless: { 0: "Lossy", 1: "Lossless" },
  chroma_subsampling: { 420: "4:2:0 (smallest)", 422: "4:2:2", 444: "4:4:4 (sharpest colour)" },
  predictor: { none: "None", sub: "Sub", up: "Up", avg: "Average", paeth: "Paeth", mixed: "Mixed (best)" },
  preset: { none: "None", default: "Default", picture: "Picture", photo: "Photo", drawing: "Drawing", icon: "Icon",
    text: "Text" },
  transform: { reversible: "Reversible (lossless)", irreversible: "Irreversible (smaller)" },
  color_depth: { half: "Half float (16-bit)", float: "Float (32-bit)", "8bit": "8-bit", "10bit": "10-bit",
    "12bit": "12-bit", "16bit": "16-bit", "24bit": "24-bit", "32bit": "32-bit" },
  dither: { sierra2_4a: "Sierra (light)", bayer: "Bayer (ordered)", heckbert: "Heckbert", floyd_steinberg: "Floyd–Steinberg",
    sierra2: "Sierra 2", sierra3: "Sierra 3", none: "None" },
  compression: { none: "None", rle: "RLE", zip1: "ZIP (one line)", zip16: "ZIP (16 lines)", raw: "None", packbits: "PackBits",
    lzw: "LZW", deflate: "Deflate" },
};
