#!/usr/bin/env python3
"""Makes a sample `Kelp Studio.app` bundle: Info.plist with the version, an executable, a
symlink and a few resources. Optionally a large incompressible resource for benchmarks.

usage: sample_app.py DEST_DIR VERSION [PAYLOAD_MIB]   (creates DEST_DIR/Kelp Studio.app)
"""

import os
import plistlib
import sys

BUNDLE = "Kelp Studio.app"


def make_sample_app(dest_dir, version, payload_mib=0):
    app = os.path.join(dest_dir, BUNDLE)
    contents = os.path.join(app, "Contents")
    for sub in ("MacOS", "Resources/en.lproj", "Frameworks"):
        os.makedirs(os.path.join(contents, sub), exist_ok=True)
    with open(os.path.join(contents, "Info.plist"), "wb") as f:
        plistlib.dump({
            "CFBundleName": "Kelp Studio",
            "CFBundleIdentifier": "com.brindle.kelp-studio",
            "CFBundleExecutable": "Kelp Studio",
            "CFBundleShortVersionString": version,
            "CFBundleVersion": version,
        }, f)
    exe = os.path.join(contents, "MacOS", "Kelp Studio")
    with open(exe, "w") as f:
        f.write(f"#!/bin/sh\necho 'Kelp Studio {version}'\n")
    os.chmod(exe, 0o755)
    with open(os.path.join(contents, "Resources", "en.lproj", "Localizable.strings"), "w") as f:
        f.write('"hello" = "Hello from Kelp Studio";\n')
    with open(os.path.join(contents, "Resources", "notes.txt"), "w") as f:
        f.write(f"Kelp Studio {version}\n")
    os.chmod(os.path.join(contents, "Resources", "notes.txt"), 0o640)
    lib = os.path.join(contents, "Frameworks", "libkelp.1.dylib")
    with open(lib, "wb") as f:
        f.write(bytes(range(256)) * 64)
    os.symlink("libkelp.1.dylib", os.path.join(contents, "Frameworks", "libkelp.dylib"))
    os.symlink("../MacOS/Kelp Studio", os.path.join(contents, "Resources", "launcher"))
    if payload_mib:
        with open(os.path.join(contents, "Resources", "payload.bin"), "wb") as f:
            for _ in range(payload_mib):
                f.write(os.urandom(1 << 20))
    return app


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    print(make_sample_app(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) == 4 else 0))
