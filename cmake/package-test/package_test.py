#!/usr/bin/env python3
"""The release archive at work on its platform.

  package_test.py --source REPO --build WINDOWS-BUILD --work DIR --linux-standin PROGRAM
                  --template PREFIX --wine WINE [--wineserver SERVER]

1. scripts/package-windows writes the archive of the Windows build, which is unpacked; its sdk/
   holds only the libraries' and SDL's headers, reached below Sonara/, reeldec/ and SDL2/.
2. The SDK's example engine (sdk/examples/engine/, the stand-in for the engine) is built for
   Windows against the unpacked sdk/ alone, as ENGINE-DEVELOPER.txt says: with CMake and the
   SDK's toolchain file, and with its Makefile through pkg-config. Both must give the same
   program: a GUI program importing the same DLLs.
3. The release folder is completed the way an engine release does it (Engine\\cindervault.exe,
   Engine\\assets with ASSETS_VERSION and the media, Engine\\default-ulthane.ini); in a copy of the
   test run's Wine prefix the player's game data is in place, so the launcher from the unpacked
   archive sets up the per-user folders and starts the stand-in at once, which decodes the
   sample video, mixes the sample sounds on SDL's disk driver into its save folder, and plays
   the mix of DEVICE_SOUND through SDL's default driver (WASAPI, through Wine's audio stack to
   ALSA, whose configuration here sends everything played into a file; see compare_device).
4. The Linux build of the same stand-in does the same natively (without the default driver),
   and the two are compared: pictures, palettes and video audio byte for byte; the mixes sample
   for sample (see compare_mix), and what the default driver played with both the Windows and
   the Linux mix.

Before that, the archives themselves are checked: every program and DLL has its line in
cmake/windows/shipped.txt and every licence text named there is in licenses/ (check_licences);
no file names the source, build or dependency folder, and every PE time stamp is the build's
fixed one (check_reproducible); each module built here has its debug file in the debug archive,
bound by its debug link, and the debug files know the libraries' functions (check_debug_files);
the sources archive holds every source package that the versions file names (check_sources).

A failing run keeps DIR for a look; a passing one removes it unless ULTHANE_KEEP_PREFIX=1.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "launcher" / "tests" / "e2e"))
import e2e_driver as wine  # noqa: E402  (the launcher's end-to-end helpers for Wine)

ARCHIVE = "ulthane-support-win64.zip"
DEBUG_ARCHIVE = "ulthane-support-win64-debug.zip"
SOURCES_ARCHIVE = "ulthane-support-win64-sources.zip"
SHIPPED_LIST = Path("cmake") / "windows" / "shipped.txt"
OBJCOPY = "x86_64-w64-mingw32-objcopy"
# Exported functions that gdb, given a stripped library with its debug file beside it, must find
# in the source file that defines them.
DEBUG_PROBES = {"libreeldec.dll": ("Smacker_Open", "/ulthane-support/video/SmackerDecoder.cpp"),
                "libSDL_sonaralib.dll": ("Sonara::init", "/ulthane-support/audio/src/sonara.cpp")}
SOUNDS = ("chime.wav", "pad.mp3")
VIDEO_FILES = ["video.json", "video-pictures.raw", "video-palettes.raw"] + \
    ["video-audio-%d.raw" % t for t in range(7)]
# libmpg123 decodes with its portable C synthesis filter in the Windows build and with SSE or
# AVX code chosen at run time in Debian's Linux build: the same filter in single precision with
# the sums taken in another order, which moves a sample by a few units in the last place of its
# partial sums (measured: 3e-7 of full scale at most). 1e-5 (-100 dB) leaves room for that and
# still catches any real difference in mixing, gains or alignment, which are above 1e-3. WAV
# input has no such step and must match exactly.
MP3_TOLERANCE = 1e-5
COMMAND_TIMEOUT = 120
# The sound the stand-in plays through the default driver: stored at 48 kHz, the rate Wine's
# audio devices run at, so no resampler runs and the samples played are the mix's own.
DEVICE_SOUND = "pad.mp3"
AUDIO_F32LSB = 0x8120
# ALSA's configuration for the Wine run: the default device writes what it is given, as it is
# given, into a file and plays it on nothing. Appending, so that a second open (Wine probing the
# device's formats) cannot empty the file.
ASOUNDRC = """pcm.!default {
    type file
    slave.pcm { type null }
    file "%s"
    format "raw"
    truncate false
}
"""


class Failure(Exception):
    pass


def run(cmd, log, timeout=COMMAND_TIMEOUT, **kw):
    log.write("$ %s\n" % " ".join(map(str, cmd)))
    log.flush()
    try:
        done = subprocess.run(cmd, stdout=log, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, timeout=timeout, **kw)
    except subprocess.TimeoutExpired:
        raise Failure("timed out after %d s: %s" % (timeout, cmd[0]))
    if done.returncode != 0:
        raise Failure("%s failed (%d); see %s" % (" ".join(map(str, cmd[:2])), done.returncode,
                                                  log.name))


def check_sdk(sdk):
    """The engine's include path: the libraries' headers only below Sonara/ and reeldec/, SDL's
    below SDL2/ (without its test library's headers, which do not ship)."""
    include = sdk / "include"
    entries = sorted(p.name for p in include.iterdir())
    if entries != ["SDL2", "Sonara", "reeldec"]:
        raise Failure("sdk/include holds %s, not SDL2, Sonara and reeldec" % entries)
    tests = sorted(p.name for p in (include / "SDL2").glob("SDL_test*"))
    if tests:
        raise Failure("sdk/include/SDL2 holds the test library's headers %s" % tests)
    for targets in (sdk / "lib" / "cmake").glob("*/*Targets.cmake"):
        if targets.parent.name == "SDL2":
            continue
        for line in targets.read_text().splitlines():
            if "INTERFACE_INCLUDE_DIRECTORIES" in line and \
                    set(line.split(None, 1)[1].strip().strip('"').split(";")) != \
                    {"${_IMPORT_PREFIX}/include"}:
                raise Failure("%s puts another folder on the include path: %s"
                              % (targets.name, line.strip()))


def program_facts(exe, log):
    """The subsystem and the imported DLLs of a Windows program."""
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], capture_output=True,
                          text=True)
    if dump.returncode != 0:
        raise Failure("cannot read %s: %s" % (exe, dump.stderr))
    subsystem = [line.split("(", 1)[-1].rstrip(")") for line in dump.stdout.splitlines()
                 if line.startswith("Subsystem")]
    imports = sorted(line.split(":", 1)[1].strip().lower() for line in dump.stdout.splitlines()
                     if "DLL Name:" in line)
    log.write("%s: %s, imports %s\n" % (exe.name, subsystem, " ".join(imports)))
    return subsystem, imports


def build_standin(args, release, work, log):
    """The SDK's example engine for Windows against sdk/ alone: with CMake, then with
    pkg-config; the two must be the same kind of program."""
    sdk = release / "sdk"
    check_sdk(sdk)
    example = sdk / "examples" / "engine"
    build = work / "standin-cmake"
    run(["cmake", "-S", example, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
         "-DCMAKE_TOOLCHAIN_FILE=%s" % (sdk / "mingw-w64-x86_64.cmake")], log)
    run(["cmake", "--build", build], log, timeout=300)
    exe = build / "cindervault.exe"

    env = dict(os.environ, PKG_CONFIG_LIBDIR=str(sdk / "lib" / "pkgconfig"), PKG_CONFIG_PATH="")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "SDL_sonaralib", "reeldec"],
                           env=env, capture_output=True, text=True)
    if flags.returncode != 0:
        raise Failure("pkg-config does not resolve the SDK's files: " + flags.stderr)
    for flag in flags.stdout.split():
        if flag.startswith(("-I", "-L")) and not Path(flag[2:]).resolve().is_relative_to(sdk):
            raise Failure("pkg-config names %s outside the SDK" % flag)
    pc_exe = work / "cindervault-pc.exe"
    run(["make", "-f", example / "Makefile", "OUT=%s" % pc_exe], log, timeout=300, cwd=work)

    facts = [program_facts(e, log) for e in (exe, pc_exe)]
    if facts[0] != facts[1]:
        raise Failure("CMake and pkg-config build different programs: %r against %r"
                      % tuple(facts))
    if facts[0][0] != ["Windows GUI"]:
        raise Failure("the example engine is not a GUI program: %r" % facts[0][0])
    return exe


def is_module(name):
    return name.lower().endswith((".exe", ".dll"))


def read_shipped_list(source):
    """cmake/windows/shipped.txt: {file: (origin, source package, texts)} and the texts that
    cover every file."""
    binaries, every = {}, []
    for line in (source / SHIPPED_LIST).read_text().splitlines():
        fields = line.split()
        if not fields or fields[0].startswith("#"):
            continue
        if fields[0] == "every":
            every = fields[1:]
        elif fields[0] == "binary":
            binaries[fields[1]] = (fields[2], fields[3], fields[4:])
    return binaries, every


def check_licences(source, release):
    """Every program and DLL of the archive has an entry in the list, every text the entries
    name is in licenses/, and licenses/README.txt names every module."""
    binaries, every = read_shipped_list(source)
    readme = (release / "licenses" / "README.txt").read_text()
    modules = sorted({p.name for p in release.rglob("*") if is_module(p.name)})
    missing_texts = set()
    for name in modules:
        if name not in binaries:
            raise Failure("%s ships but %s has no line for it" % (name, SHIPPED_LIST))
        if not readme.count("\n%s (" % name):
            raise Failure("licenses/README.txt does not list %s" % name)
        for text in binaries[name][2] + every:
            if not (release / "licenses" / text).is_file():
                missing_texts.add("%s (for %s)" % (text, name))
    if missing_texts:
        raise Failure("licence texts missing from licenses/: " + ", ".join(sorted(missing_texts)))
    return "licences: %d programs and DLLs, each with its texts in licenses/" % len(modules)


def pe_time_stamps(data):
    """The PE file's time stamps: the COFF header's and, if it exports, the export directory's."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    stamps = [struct.unpack_from("<I", data, pe + 8)[0]]
    optional = pe + 24
    export_rva, export_size = struct.unpack_from("<II", data, optional + 112)  # PE32+
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    table = optional + struct.unpack_from("<H", data, pe + 20)[0]
    if export_size:
        for i in range(sections):
            vsize, va, rsize, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            if va <= export_rva < va + max(vsize, rsize):
                stamps.append(struct.unpack_from("<I", data, raw + export_rva - va + 4)[0])
    return stamps


def cache_value(build, name):
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    raise Failure("no %s in %s/CMakeCache.txt" % (name, build))


def builder_folders(args):
    """The folders of this machine that the build could have compiled in: the source and build
    folders, the dependency cache and, for every other path outside /usr that the build's CMake
    cache names (a prefix found by an earlier configure, say), its first three levels; only the
    outermost of them."""
    deps = Path(cache_value(args.build, "ULTHANE_WINDOWS_DEPS"))
    found = {args.source.resolve(), args.build.resolve(), deps.parent}
    for line in (args.build / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(("#", "//")) or "=" not in line:
            continue
        for item in re.split(r"[;\[\]]", line.split("=", 1)[1]):
            path = Path(item)
            if item.startswith("/") and not item.startswith("/usr/") and len(path.parts) > 2:
                found.add(Path(*path.parts[:4]))
    return sorted(p for p in found if not any(q in p.parents for q in found))


def check_reproducible(args, folders, sources):
    """No file of the archives names a folder of the build (builder_folders), and every program
    and DLL carries the build's fixed PE time stamp: what two builds of one commit in other
    folders must share. A PE file records its link time in its header, which strip
    rewrites, and in its export directory, which it keeps: the DLLs that ship as Debian built
    them (versions.txt: "not built here") keep Debian's there, the same in every build."""
    stamp = int(cache_value(args.build, "ULTHANE_PE_TIME_STAMP"))
    binaries, _ = read_shipped_list(args.source)
    debian_builds = {line.split("_")[0] for line in
                     (sources / "versions.txt").read_text().splitlines() if "not built here" in line}
    paths = {str(p).encode() for p in builder_folders(args)}
    modules = 0
    for folder in folders:
        for path in sorted(p for p in folder.rglob("*") if p.is_file()):
            data = path.read_bytes()
            named = [p.decode() for p in paths if p in data]
            if named:
                raise Failure("%s names %s" % (path.relative_to(folder.parent), ", ".join(named)))
            if is_module(path.name):
                modules += 1
                stamps = pe_time_stamps(data)
                if binaries.get(path.name, ("", ""))[1] in debian_builds:
                    stamps = stamps[:1]
                wrong = [hex(s) for s in stamps if s != stamp]
                if wrong:
                    raise Failure("%s: PE time stamp %s, not %s" % (path.relative_to(folder.parent),
                                                                   ", ".join(wrong), hex(stamp)))
    return "reproducibility: none of %d build folders named in any file, PE time stamp %s in " \
        "all %d modules" % (len(paths), hex(stamp), modules)


def debug_link(module, work):
    """The name and CRC-32 that a module's .gnu_debuglink section names, or None."""
    dump = work / "debuglink.bin"
    done = subprocess.run([OBJCOPY, "--dump-section", ".gnu_debuglink=%s" % dump, module,
                           work / "debuglink.exe"], capture_output=True)
    if done.returncode != 0 or not dump.exists():
        return None
    data = dump.read_bytes()
    dump.unlink()
    name = data[:data.index(b"\0")].decode()
    return name, struct.unpack_from("<I", data, len(data) - 4)[0]


def check_debug_files(source, release, debug, work):
    """Every module built here has a debug file at its place in the debug archive, named by its
    debug link with the file's CRC-32; the others have none. The libraries' debug files trace an
    exported function back to the source file that defines it."""
    binaries, _ = read_shipped_list(source)
    count = 0
    for module in sorted(p for p in release.rglob("*") if is_module(p.name)):
        relative = module.relative_to(release)
        own = binaries[module.name][0] in ("package", "tool")
        link = debug_link(module, work)
        if not own:
            if link:
                raise Failure("%s has a debug link, but is not built here" % relative)
            continue
        file = debug / relative.parent / (module.name + ".debug")
        if not link or not file.is_file():
            raise Failure("%s: debug link %r, debug file %s %s" % (
                relative, link, file.name, "present" if file.is_file() else "missing"))
        if link != (file.name, zlib.crc32(file.read_bytes())):
            raise Failure("%s: its debug link %r does not match %s" % (relative, link, file))
        count += 1
        probe = DEBUG_PROBES.get(module.name)
        if probe:
            # As a developer unpacks the debug archive over the release folder.
            folder = work / "gdb"
            shutil.rmtree(folder, ignore_errors=True)
            folder.mkdir()
            shutil.copy(module, folder)
            shutil.copy(file, folder)
            try:
                line = subprocess.run(["gdb", "-nx", "-batch", "-ex",
                                       "file %s" % (folder / module.name),
                                       "-ex", "info line %s" % probe[0]], capture_output=True,
                                      text=True, timeout=COMMAND_TIMEOUT).stdout.strip()
            except FileNotFoundError:
                raise Failure("gdb is missing (run scripts/install-deps)")
            if 'of "%s"' % probe[1] not in line:
                raise Failure("gdb does not find %s of %s in %s: %r" % (probe[0], relative,
                                                                       probe[1], line))
    return "debug files: %d modules bound to theirs by debug link; gdb finds %s" \
        % (count, ", ".join(p[0] for p in DEBUG_PROBES.values()))


def check_sources(sources):
    """The sources archive holds, for every source package its versions file names as built,
    the .dsc and every file that it lists, at the listed checksum."""
    count = 0
    for line in (sources / "versions.txt").read_text().splitlines():
        if not line or "not built here" in line:
            continue
        dsc = sources / "debian" / (line.split()[0] + ".dsc")
        if not dsc.is_file():
            raise Failure("the sources archive lacks %s" % dsc.name)
        listed = re.search(r"^Checksums-Sha256:\n((?: .*\n)+)", dsc.read_text(), re.M).group(1)
        for entry in listed.splitlines():
            digest, _, name = entry.split()
            if name.endswith(".asc"):
                continue
            path = sources / "debian" / name
            if not path.is_file() or hashlib.sha256(path.read_bytes()).hexdigest() != digest:
                raise Failure("the sources archive lacks %s of %s, or it is damaged"
                              % (name, dsc.name))
        count += 1
    if not (sources / "scripts" / "windows-deps").is_file():
        raise Failure("the sources archive lacks scripts/windows-deps")
    return "sources: %d Debian source packages complete" % count


def user_folder(prefix):
    """The roaming application-data folder of the prefix's user."""
    found = [p for p in (prefix / "drive_c" / "users").glob("*/AppData/Roaming")
             if p.parts[-3] != "Public"]
    if len(found) != 1:
        raise Failure("cannot tell the prefix's user folder: %s" % found)
    return found[0]


def run_on_windows(args, release, media, work, log):
    """Launcher and stand-in under Wine; returns the stand-in's save folder."""
    engine = release / "Engine"
    (engine / "assets" / "media").mkdir(parents=True)
    (engine / "assets" / "ASSETS_VERSION").write_text("1\n")
    (engine / "default-ulthane.ini").write_bytes(b"[video]\r\nfullscreen=1\r\n")
    for sound in ("sample.smk",) + SOUNDS:
        shutil.copy(media / sound, engine / "assets" / "media" / sound)

    prefix = work / "prefix"
    wine.copy_prefix(args.template, prefix)
    env = wine.wine_env(prefix)
    # Wine's ALSA driver, not its PulseAudio one (which would reach a sound server when the
    # machine runs one), into the capture file.
    env["WINEDLLOVERRIDES"] += ";winepulse.drv=d"
    (work / "asoundrc").write_text(ASOUNDRC % (work / "capture.raw"))
    env["ALSA_CONFIG_PATH"] = str(work / "asoundrc")
    tools = wine.Tools(argparse.Namespace(wine=args.wine, wineserver=args.wineserver,
                                          xvfb=None, xdotool=None, vendor=None, work=str(work),
                                          template=str(args.template)))
    try:
        user_root = user_folder(prefix) / "Ulthane First Person"
        (user_root / "Original Game Data").mkdir(parents=True)
        (user_root / "Original Game Data" / "ULTHDAT.MPQ").write_bytes(b"game data\n")
        with open(work / "launcher.out", "wb") as out:
            # The launcher hands its command line on to the engine.
            launcher = subprocess.run(tools.wine + [str(release / "launcher.exe"),
                                                    "--default-audio", DEVICE_SOUND], env=env,
                                      stdout=out, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL, timeout=COMMAND_TIMEOUT)
        # The tools start from the archive's tools/ with the DLLs beside them.
        if (release / "tools").is_dir():
            run(tools.wine + [release / "tools" / "reelplay.exe", "--info",
                              wine.host_path(media / "sample.smk")], log, env=env)
            run(tools.wine + [release / "tools" / "sonaraplay.exe", "--help"], log, env=env)
            run(tools.wine + [release / "tools" / "reelenc.exe", "--help"], log, env=env)
    except subprocess.TimeoutExpired:
        raise Failure("the launcher did not end within %d s" % COMMAND_TIMEOUT)
    finally:
        wine.stop_server(tools, prefix)
        wine.remove_server_folder(prefix)
    saves = user_root / "Saves"
    if launcher.returncode != 0:
        raise Failure("launcher.exe ended with %d: %s" % (launcher.returncode,
                                                         result_text(saves)))
    if not (user_root / "Config" / "ulthane.ini").is_file():
        raise Failure("the launcher did not install the settings file")
    return saves


def run_on_linux(args, media, work, log):
    folder = work / "linux"
    (folder / "assets").mkdir(parents=True)
    shutil.copytree(media, folder / "assets" / "media")
    saves = folder / "Saves"
    saves.mkdir()
    run([args.linux_standin, "--ulthane", "--save-dir", saves], log, cwd=folder)
    return saves


def result_text(saves):
    path = saves / "result.json"
    return path.read_text() if path.exists() else "(the stand-in wrote no result)"


def floats(path):
    data = path.read_bytes()
    return struct.unpack("<%df" % (len(data) // 4), data[:len(data) // 4 * 4])


def trimmed(samples, block):
    """The mix without the whole silent device buffers before and after it: how many buffers of
    silence the device wrote before the streams started and after they ended follows the clock,
    the mix itself starts at a buffer boundary (see sdk/examples/engine/engine.cpp)."""
    start, end = 0, len(samples) // block * block
    while start < end and not any(samples[start:start + block]):
        start += block
    while end > start and not any(samples[end - block:end]):
        end -= block
    return samples[start:end]


def compare_mix(name, windows, linux):
    specs = [json.loads((saves / ("mix-%s.json" % name)).read_text())
             for saves in (windows, linux)]
    if specs[0] != specs[1]:
        raise Failure("mix of %s: granted specs differ: %r against %r" % (name, *specs))
    spec = specs[0]
    block = spec["frameSize"] * spec["channels"]
    mixes = [trimmed(floats(saves / ("mix-%s.raw" % name)), block) for saves in (windows, linux)]
    if not mixes[1]:
        raise Failure("mix of %s: the Linux mix is silent" % name)
    if len(mixes[0]) != len(mixes[1]):
        raise Failure("mix of %s: %d samples on Windows, %d on Linux"
                      % (name, len(mixes[0]), len(mixes[1])))
    tolerance = MP3_TOLERANCE if name.endswith(".mp3") else 0.0
    worst = max(abs(a - b) for a, b in zip(*mixes))
    if worst > tolerance:
        first = next(i for i, (a, b) in enumerate(zip(*mixes)) if abs(a - b) > tolerance)
        raise Failure("mix of %s: sample %d is %r on Windows, %r on Linux (largest difference "
                      "%g, allowed %g)" % (name, first, mixes[0][first], mixes[1][first], worst,
                                           tolerance))
    return "%s: %d samples at %d Hz, largest difference %g" % (name, len(mixes[0]), spec["rate"],
                                                                worst)


def first_sound(samples, channels):
    """The index of the first frame that is not silent, in samples."""
    for i, value in enumerate(samples):
        if value:
            return i - i % channels
    return len(samples)


def compare_device(capture, windows, linux):
    """What the default driver played, as ALSA's file plugin wrote it, against the disk mixes.

    Before the mix the capture holds as much silence as the device played before the streams
    started, which follows the clock, so the two are aligned at their first sounding frame: the
    mix's own leading silence is the same in both and falls away on both sides. From there the
    capture must hold the mix of the Windows disk driver exactly (the audio path adds nothing),
    and so the Linux mix within the decoder's tolerance (see MP3_TOLERANCE), and nothing but
    silence after it."""
    name = DEVICE_SOUND
    spec = json.loads((windows / ("device-%s.json" % name)).read_text())
    disk = json.loads((linux / ("mix-%s.json" % name)).read_text())
    if spec["driver"] != "wasapi":
        raise Failure("the default driver is %r, not wasapi" % spec["driver"])
    # The capture holds the granted format, which the comparison reads as 32-bit float: with
    # another rate a resampler would have run, with another format a converter.
    wanted = dict(spec, rate=disk["rate"], format=AUDIO_F32LSB, channels=disk["channels"])
    if spec != wanted:
        raise Failure("the default device granted %r, not %d Hz, 32-bit float, %d channels"
                      % (spec, disk["rate"], disk["channels"]))
    channels = spec["channels"]
    block = disk["frameSize"] * channels
    mixes = [trimmed(floats(saves / ("mix-%s.raw" % name)), block) for saves in (windows, linux)]
    start = first_sound(mixes[0], channels)
    end = len(mixes[0])
    while end > start and not mixes[0][end - 1]:
        end -= 1
    end += -end % channels
    played = floats(capture) if capture.exists() else ()
    at = first_sound(played, channels)
    got = played[at:at + end - start]
    if len(got) < end - start:
        raise Failure("the default driver played %d samples of the %s mix's %d" % (
            len(got), name, end - start))
    linux_tolerance = MP3_TOLERANCE if name.endswith(".mp3") else 0.0
    for mix, tolerance, which in ((mixes[0], 0.0, "Windows disk"),
                                  (mixes[1], linux_tolerance, "Linux")):
        worst = max(abs(a - b) for a, b in zip(got, mix[start:end]))
        if worst > tolerance:
            first = next(i for i, (a, b) in enumerate(zip(got, mix[start:end]))
                         if abs(a - b) > tolerance)
            raise Failure("default driver, %s: sample %d is %r, %r in the %s mix (largest "
                          "difference %g, allowed %g)" % (name, first, got[first],
                                                          mix[start + first], which, worst,
                                                          tolerance))
    after = played[at + end - start:]
    if any(after):
        raise Failure("the default driver played more than the %s mix: %d sounding samples "
                      "after it" % (name, sum(1 for v in after if v)))
    linux_worst = max(abs(a - b) for a, b in zip(got, mixes[1][start:end]))
    return ("default driver (%s, %d Hz): %s mix played as %d samples after %d frames of "
            "silence, equal to the Windows disk mix, largest difference from Linux %g"
            % (spec["driver"], spec["rate"], name, len(got), at // channels, linux_worst))


def compare(windows, linux, capture):
    for saves in (windows, linux):
        result = json.loads(result_text(saves)) if (saves / "result.json").exists() else {}
        if result.get("status") != "ok":
            raise Failure("the stand-in in %s failed: %s" % (saves, result_text(saves)))
    video = json.loads((linux / "video.json").read_text())
    frames = video["frames"]
    if frames == 0 or (linux / "video-pictures.raw").stat().st_size != \
            frames * video["width"] * video["height"]:
        raise Failure("the Linux stand-in decoded no video: %r" % video)
    for name in VIDEO_FILES:
        a, b = (windows / name).read_bytes(), (linux / name).read_bytes()
        if a != b:
            at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
            raise Failure("%s differs from the Linux build's at byte %d (%d and %d bytes)"
                          % (name, at, len(a), len(b)))
    report = ["video: %d frames of %dx%d, %d bytes of audio, identical"
              % (frames, video["width"], video["height"],
                 sum((linux / ("video-audio-%d.raw" % t)).stat().st_size for t in range(7)))]
    report += [compare_mix(name, windows, linux) for name in SOUNDS]
    report.append(compare_device(capture, windows, linux))
    return report


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--build", type=Path, required=True)
    parser.add_argument("--work", type=Path, required=True)
    parser.add_argument("--linux-standin", type=Path, required=True)
    parser.add_argument("--template", type=Path, required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--wineserver")
    args = parser.parse_args()
    if not args.linux_standin.is_file():
        print("FAIL: no Linux stand-in at %s (build the Linux tree that ULTHANE_LINUX_BUILD "
              "names)" % args.linux_standin, file=sys.stderr)
        return 1
    if not (args.template / "system.reg").is_file():
        print("FAIL: no Wine prefix at %s" % args.template, file=sys.stderr)
        return 1

    work = args.work
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    media = args.source / "media"
    passed = False
    with open(work / "package-test.log", "w") as log:
        try:
            archive = work / ARCHIVE
            run([args.source / "scripts" / "package-windows", "--build-dir", args.build,
                 "--output", archive, "--no-build"], log)
            release, debug, sources = work / "release", work / "debug", work / "sources"
            for name, folder in ((ARCHIVE, release), (DEBUG_ARCHIVE, debug),
                                 (SOURCES_ARCHIVE, sources)):
                with zipfile.ZipFile(work / name) as z:
                    z.extractall(folder)
            print(check_licences(args.source, release))
            print(check_reproducible(args, [release, debug, sources], sources))
            print(check_debug_files(args.source, release, debug, work))
            print(check_sources(sources))
            exe = build_standin(args, release, work, log)
            shutil.copy(exe, release / "Engine" / "cindervault.exe")
            windows = run_on_windows(args, release, media, work, log)
            linux = run_on_linux(args, media, work, log)
            for line in compare(windows, linux, work / "capture.raw"):
                print(line)
            passed = True
        except Failure as failure:
            print("FAIL:", failure, file=sys.stderr)
            print("(work folder kept: %s)" % work, file=sys.stderr)
    if passed and os.environ.get("ULTHANE_KEEP_PREFIX") != "1":
        shutil.rmtree(work, ignore_errors=True)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
