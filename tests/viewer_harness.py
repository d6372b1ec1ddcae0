"""What the tests that drive the real viewer share: how a check fails, where the main
window's widgets are, and the trace line that marks a built scene."""

LEFT_VIEW = (20, 20, 400, 400)  # x, y, w, h inside the main window
RIGHT_VIEW = (580, 20, 400, 400)
LBA1_LIST = (20, 440, 470, 240)
LBA2_LIST = (510, 440, 470, 240)
LIGHT_BUTTON = (500, 35)  # centres of the buttons
EXPORT_BUTTON = (500, 365)
ABOUT_BUTTON = (500, 405)
BUILT = "total briques lba_map"


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("ok: " + what, flush=True)
EXPORT_FORMAT_CHOICE = (790, 680, 190, 20)  # the export's format, under the LBA2 list
