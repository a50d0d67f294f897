"""The information property list embedded in the built agent: an ELF section named .info_plist,
or in a Mach-O image the section __info_plist of the segment __TEXT."""

import os
import plistlib
import struct
import subprocess
import tempfile
import unittest

from agent_process import agent_binary

MACH_O_64 = 0xFEEDFACF
LC_SEGMENT_64 = 0x19


def elf_section(path):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "info.plist")
        subprocess.run(["objcopy", "-O", "binary", "--only-section=.info_plist",
                        "--dump-section", ".info_plist=" + out, path,
                        os.path.join(tmp, "discard")], check=True)
        with open(out, "rb") as f:
            return f.read()


def mach_o_section(image, segment=b"__TEXT", section=b"__info_plist"):
    """The bytes of one section of a thin 64-bit little-endian Mach-O image."""
    _, _, _, _, ncmds, _, _, _ = struct.unpack_from("<8I", image, 0)
    at = 32  # after mach_header_64
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<2I", image, at)
        if cmd == LC_SEGMENT_64:
            nsects = struct.unpack_from("<I", image, at + 64)[0]
            for n in range(nsects):
                header = at + 72 + n * 80  # after segment_command_64, one section_64 each
                sectname, segname = struct.unpack_from("<16s16s", image, header)
                if sectname.rstrip(b"\0") == section and segname.rstrip(b"\0") == segment:
                    sect_size = struct.unpack_from("<Q", image, header + 40)[0]
                    offset = struct.unpack_from("<I", image, header + 48)[0]
                    return image[offset:offset + sect_size]
        at += size
    raise KeyError("no %s,%s section" % (segment.decode(), section.decode()))


def embedded_plist(path):
    with open(path, "rb") as f:
        image = f.read()
    if image[:4] == b"\x7fELF":
        return elf_section(path)
    if struct.unpack_from("<I", image, 0)[0] == MACH_O_64:
        return mach_o_section(image)
    raise ValueError("neither an ELF nor a thin 64-bit Mach-O image: %r" % image[:4])


class InfoPlist(unittest.TestCase):
    def test_section_holds_exactly_the_three_keys(self):
        data = embedded_plist(agent_binary())
        self.assertTrue(data.startswith(b'<?xml version="1.0" encoding="UTF-8"?>'))
        self.assertNotIn(b"\x00", data)
        plist = plistlib.loads(data, fmt=plistlib.FMT_XML)
        self.assertEqual(plist, {
            "CFBundleIdentifier": os.environ.get("SONOVEL_BUNDLE_ID", "com.example.sonovel"),
            "CFBundleName": "Sonovel",
            "NSAppleMusicUsageDescription": "Apple Music の曲を Sonovel の中で鳴らすために使います",
        })
        # The usage text byte for byte, as the system shows it.
        self.assertIn("<string>Apple Music の曲を Sonovel の中で鳴らすために使います</string>".encode(), data)


if __name__ == "__main__":
    unittest.main()
