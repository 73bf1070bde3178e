"""Registers the Vesk bridge with the browsers present for the current user,
and removes it again.

The application runs this file as a module at every packaged start and calls
install_linux(bridge_program, app_exe), then install_firefox_xpi_linux(xpi);
the uninstaller calls uninstall_linux(), then uninstall_firefox_xpi_linux().
Each call may run any number of times: it writes (or removes) the same few
files again.

For every browser present (its executable on PATH or its profile folder in
the home folder) a native-messaging host manifest named HOST_NAME is written
into the browser's user folder of host manifests; it names a copy of the
bridge program kept in the user's data folder, so that it stays valid when
the application itself moves (an AppImage is mounted afresh at each run).
"""
import base64
import hashlib
import json
import os
import shutil
import tempfile

HOST_NAME = "app.vesk.bridge"
HOST_DESCRIPTION = "Vesk: sends links from the browser to the Vesk application"
# The add-on id of the Firefox extension.
FIREFOX_EXTENSION_ID = "extension@vesk.app"

# key -> (executable names, profile folder under HOME, host manifest folder under HOME)
CHROMIUM_FAMILY = {
    "chrome": (["google-chrome-stable", "google-chrome"], ".config/google-chrome", ".config/google-chrome/NativeMessagingHosts"),
    "chromium": (["chromium", "chromium-browser"], ".config/chromium", ".config/chromium/NativeMessagingHosts"),
    "edge": (["microsoft-edge-stable", "microsoft-edge"], ".config/microsoft-edge", ".config/microsoft-edge/NativeMessagingHosts"),
    "brave": (["brave", "brave-browser"], ".config/BraveSoftware/Brave-Browser", ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts"),
    "opera": (["opera"], ".config/opera", ".config/opera/NativeMessagingHosts"),
    "vivaldi": (["vivaldi-stable", "vivaldi"], ".config/vivaldi", ".config/vivaldi/NativeMessagingHosts"),
    "thorium": (["thorium-browser", "thorium"], ".config/thorium", ".config/thorium/NativeMessagingHosts"),
    "yandex": (["yandex-browser-stable", "yandex-browser"], ".config/yandex-browser", ".config/yandex-browser/NativeMessagingHosts"),
}
FIREFOX_FAMILY = {
    "firefox": (["firefox"], ".mozilla", ".mozilla/native-messaging-hosts"),
    "librewolf": (["librewolf"], ".librewolf", ".librewolf/native-messaging-hosts"),
    "waterfox": (["waterfox"], ".waterfox", ".waterfox/native-messaging-hosts"),
    "floorp": (["floorp"], ".floorp", ".floorp/native-messaging-hosts"),
    "zen": (["zen-browser", "zen"], ".zen", ".zen/native-messaging-hosts"),
}


def _home():
    return os.path.expanduser("~")


def _data_dir():
    base = os.environ.get("XDG_DATA_HOME") or os.path.join(_home(), ".local", "share")
    return os.path.join(base, "vesk")


def _present(names, profile):
    if os.path.isdir(os.path.join(_home(), profile)):
        return True
    return any(shutil.which(name) for name in names)


def _write_file(path, data, mode):
    """Writes through a temporary file and a rename: never half written."""
    folder = os.path.dirname(path)
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".vesk-")
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
        os.chmod(tmp, mode)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def chromium_extension_id(manifest_key):
    """The id Chromium gives an extension whose manifest holds `key`."""
    digest = hashlib.sha256(base64.b64decode(manifest_key)).hexdigest()[:32]
    return "".join(chr(ord("a") + int(c, 16)) for c in digest)


def _chromium_origins(bridge_program):
    """The extension ids allowed to start the host: the shipped extension's
    (from the "key" of its manifest) and any listed in VESK_EXTENSION_IDS."""
    ids = []
    resources = os.path.dirname(os.path.dirname(os.path.abspath(bridge_program)))
    try:
        with open(os.path.join(resources, "extension", "manifest.json"), encoding="utf-8") as f:
            key = json.load(f).get("key")
        if isinstance(key, str) and key:
            ids.append(chromium_extension_id(key))
    except (OSError, ValueError):
        pass
    ids += [i for i in os.environ.get("VESK_EXTENSION_IDS", "").split(",") if i]
    return ["chrome-extension://%s/" % i for i in dict.fromkeys(ids)]


def _manifest(program, allowed_key, allowed):
    return json.dumps({
        "name": HOST_NAME,
        "description": HOST_DESCRIPTION,
        "path": program,
        "type": "stdio",
        allowed_key: allowed,
    }, indent=2).encode("utf-8")


def install_linux(bridge_program, app_exe):
    """Copies the bridge program into the data folder and writes the host
    manifests of the browsers present. Returns their keys."""
    with open(bridge_program, "rb") as f:
        program_bytes = f.read()
    program = os.path.join(_data_dir(), "bridge", "vesk_bridge")
    _write_file(program, program_bytes, 0o755)
    _write_file(os.path.join(_data_dir(), "bridge", "app_exe"), str(app_exe).encode("utf-8"), 0o644)
    registered = []
    origins = _chromium_origins(bridge_program)
    for key, (names, profile, hosts) in CHROMIUM_FAMILY.items():
        if _present(names, profile):
            path = os.path.join(_home(), hosts, HOST_NAME + ".json")
            _write_file(path, _manifest(program, "allowed_origins", origins), 0o644)
            registered.append(key)
    for key, (names, profile, hosts) in FIREFOX_FAMILY.items():
        if _present(names, profile):
            path = os.path.join(_home(), hosts, HOST_NAME + ".json")
            _write_file(path, _manifest(program, "allowed_extensions", [FIREFOX_EXTENSION_ID]), 0o644)
            registered.append(key)
    return registered


def install_firefox_xpi_linux(xpi):
    """Keeps a copy of the Firefox add-on file in the data folder, where the
    settings' install button finds it after an update; its path, or None
    when this build ships no add-on file."""
    if not os.path.isfile(xpi):
        return None
    target = os.path.join(_data_dir(), "extension-firefox", "vesk.xpi")
    with open(xpi, "rb") as f:
        _write_file(target, f.read(), 0o644)
    return target


def uninstall_linux():
    """Removes every host manifest of HOST_NAME and the bridge program's
    copy. Returns what was removed."""
    removed = []
    for _names, _profile, hosts in list(CHROMIUM_FAMILY.values()) + list(FIREFOX_FAMILY.values()):
        path = os.path.join(_home(), hosts, HOST_NAME + ".json")
        if os.path.isfile(path):
            os.unlink(path)
            removed.append(path)
    folder = os.path.join(_data_dir(), "bridge")
    if os.path.isdir(folder):
        shutil.rmtree(folder)
        removed.append(folder)
    return removed


def uninstall_firefox_xpi_linux():
    """Removes the kept copy of the Firefox add-on file. Returns the paths
    removed."""
    target = os.path.join(_data_dir(), "extension-firefox", "vesk.xpi")
    if not os.path.isfile(target):
        return []
    os.unlink(target)
    try:
        os.rmdir(os.path.dirname(target))
    except OSError:
        pass
    return [target]
