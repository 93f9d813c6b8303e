"""A clip's pictures come out of the stage: a clip of flat colour, added as a
video channel, feeds the stage mix, and once the stage sends as NDI the
picture the console's NDI feed receives back has the clip's colour."""

import shutil
import subprocess
import unittest

import zelmor_e2e as e2e
from test_ndi_pictures import NdiPicturesCase


@unittest.skipUnless(shutil.which("ffmpeg"), "ffmpeg makes the clip")
class ClipPicturesTest(NdiPicturesCase):
    def test_a_clips_colour_comes_out_of_the_stage(self):
        clip = self.home.work / "orange.ts"
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                        "-i", "color=c=0xff8000:s=96x64:r=25:d=2", "-c:v", "libx264", str(clip)], check=True)
        hub = self.start_hub()
        hub.ctl("add_input", {"name": "loop", "kind": "video", "source": f"clip:{clip}"})
        hub.ctl("set_video_output", {"output": "stage", "ndi": "Zelmor Stage"})
        live = self.row_until(hub, "local·loop", lambda r: r.get("state") == "live" and r.get("frames", 0) >= 2)
        self.assertEqual((live["width"], live["height"]), (96, 64), live)
        hub.wait_stderr("ndi: receiving Zelmor Stage", timeout=30)
        self.assert_stage_shows(hub, (255, 128, 0))


if __name__ == "__main__":
    e2e.main()
