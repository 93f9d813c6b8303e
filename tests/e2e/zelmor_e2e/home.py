"""A throwaway home for each run, the built program, and the environment it
runs in, built from scratch."""

from __future__ import annotations

import os
import tempfile
from pathlib import Path

from .netns import network_interfaces
from .ports import free_port


# Variables that steer the program's real-device decision or its logging; a
# test states each one it wants, none is inherited from the caller.
STEERING_VARIABLES = (
    "ZELMOR_NO_REAL_IO",
    "ZELMOR_REAL_IO",
    "ZELMOR_UNDER_TEST",
    "PI_CODING_AGENT",
    "CLAUDECODE",
    "CODEX_SANDBOX",
    "GEMINI_CLI",
    "ZELMOR_LOG",
    "ZELMOR_LOG_STYLE",
    "RUST_LOG",
)


class Home:
    """A temporary HOME with its own XDG config, music, state and data folders."""

    def __init__(self) -> None:
        self._dir = tempfile.TemporaryDirectory(prefix="zelmor-e2e-")
        self.root = Path(self._dir.name)
        self.home = self.root / "home"
        self.config = self.root / "config"
        self.music = self.root / "music"
        self.state = self.root / "state"
        self.data = self.root / "data"
        self.work = self.root / "work"  # the program's current folder
        for folder in (self.home, self.config, self.music, self.state, self.data, self.work):
            folder.mkdir()

    @property
    def config_dir(self) -> Path:
        """The folder of the user configuration (zelmor.toml and run/)."""
        return self.config / "zelmor"

    @property
    def logs_dir(self) -> Path:
        """The folder of the start and panic logs."""
        return self.state / "ovanti-zelmor"

    def write_config(self, text: str) -> Path:
        """Writes the user configuration (zelmor.toml) and gives its path."""
        self.config_dir.mkdir(parents=True, exist_ok=True)
        path = self.config_dir / "zelmor.toml"
        path.write_text(text)
        return path

    def write_ports_config(self) -> tuple[Path, int, int]:
        """A user configuration on free ports: (its path, OSC port, console port)."""
        osc, console = free_port("udp"), free_port("tcp")
        return self.write_config(f"[osc]\nlisten_port = {osc}\n\n[console]\nport = {console}\n"), osc, console

    def write_layers_config(self, routing: str, vibe: str | None = None) -> int:
        """A user configuration on free ports that runs the routing `routing`
        (and the vibe `vibe`) of the folders: its console port."""
        osc, console = free_port("udp"), free_port("tcp")
        layers = f'routing = "{routing}"\n' + (f'vibe = "{vibe}"\n' if vibe else "")
        self.write_config(f"[layers]\n{layers}\n[osc]\nlisten_port = {osc}\n\n[console]\nport = {console}\n")
        return console

    def write_static_destination(self, subscribe: str) -> int:
        """One static destination "out" on a free UDP port, subscribed to `subscribe`
        from the first signal on (no signal delay): its port."""
        port = free_port("udp")
        outputs = self.config_dir / "outputs"
        outputs.mkdir(parents=True, exist_ok=True)
        (outputs / "default.toml").write_text(
            "format = 1\n[sync]\nsignal_delay_ms = 0\ntd_round_trip_ms = 0\n"
            f'[[dest]]\nname = "out"\nhost = "127.0.0.1"\nport = {port}\n')
        routing = self.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        routing.mkdir(parents=True, exist_ok=True)
        (routing / "routing.toml").write_text(f'format = 1\n[[dest]]\nname = "out"\nsubscribe = ["{subscribe}"]\n')
        return port

    def env(self) -> dict[str, str]:
        return {
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.config),
            "XDG_MUSIC_DIR": str(self.music),
            "XDG_STATE_HOME": str(self.state),
            "XDG_DATA_HOME": str(self.data),
        }

    def cleanup(self) -> None:
        self._dir.cleanup()

    def __enter__(self) -> "Home":
        return self

    def __exit__(self, *exc) -> None:
        self.cleanup()


# What the hub says of NDI on a machine without its runtime (and without the
# runtime variables): the load error, up to the places it looked in.
NDI_NOT_INSTALLED_HEAD = ("the NDI runtime (libndi.so.6 or libndi.so.5) is not installed — get NDI Tools or the "
                          "NDI SDK from https://ndi.video/tools/, or set [ndi] lib; looked in ")


def ndi_places(home: "Home") -> str:
    """The standard places of the NDI runtime, as the load error lists them
    for a hub in `home`."""
    folders = ["/usr/lib/", "/usr/local/lib/", "/usr/lib/x86_64-linux-gnu/",
               f"{home.home}/NDI SDK for Linux/lib/x86_64-linux-gnu/"]
    return ", ".join(folder + name for folder in folders for name in ("libndi.so.6", "libndi.so.5"))


def ndi_not_installed(home: "Home") -> str:
    """The whole load error of a hub in `home` without the runtime."""
    return NDI_NOT_INSTALLED_HEAD + ndi_places(home)


def program() -> str:
    """The built program, given only to a process inside its private network."""
    path = os.environ.get("ZELMOR_BIN")
    if not path:
        raise SystemExit("e2e: set ZELMOR_BIN to the built ovanti-zelmor (ctest does)")
    if not os.access(path, os.X_OK):
        # Set, but gone for now: a build beside is linking it again.
        raise SystemExit(f"e2e: ZELMOR_BIN {path} is not there or not executable (is a build beside relinking it?)")
    if network_interfaces() != ["lo"]:
        raise SystemExit("e2e: the program runs only inside a private network namespace: end the test file "
                         "with e2e.main(), which enters one")
    return path


def environment(home: Home | None, real_io: str | None = "off", extra: dict[str, str | None] | None = None) -> dict[str, str]:
    """The program's environment, built from scratch.

    real_io: "off" sets ZELMOR_NO_REAL_IO=1, "on" sets ZELMOR_REAL_IO=1, None
    sets neither (the test then states the variables itself in `extra`).
    A value of None in `extra` removes that variable.
    """
    env = {k: v for k, v in os.environ.items() if k not in STEERING_VARIABLES and not k.startswith("XDG_")}
    env.pop("HOME", None)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    env["NO_COLOR"] = "1"
    if home is not None:
        env.update(home.env())
    if real_io == "off":
        env["ZELMOR_NO_REAL_IO"] = "1"
    elif real_io == "on":
        env["ZELMOR_REAL_IO"] = "1"
    elif real_io is not None:
        raise ValueError(f"real_io must be 'off', 'on' or None, not {real_io!r}")
    for key, value in (extra or {}).items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env
