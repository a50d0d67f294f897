"""The information property list embedded in the built agent."""

import os
import plistlib
import subprocess
import tempfile
import unittest

from agent_process import agent_binary


class InfoPlist(unittest.TestCase):
    def test_section_holds_exactly_the_three_keys(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "info.plist")
            subprocess.run(["objcopy", "-O", "binary", "--only-section=.info_plist",
                            "--dump-section", ".info_plist=" + out, agent_binary(),
                            os.path.join(tmp, "discard")], check=True)
            with open(out, "rb") as f:
                data = f.read()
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
