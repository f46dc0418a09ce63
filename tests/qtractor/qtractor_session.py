#!/usr/bin/env python3
"""Qtractor sessions for the CLAP check: writes one with an audio track holding the plug-in at given
parameter values, and reads back the plug-in's own state from a session Qtractor saved.

Qtractor restores a CLAP plug-in from the state it saved for it (the <params> it writes beside are
for its own controls), so the session carries the plug-in's state blob, written here as the
plug-in writes it.

  qtractor_session.py write SESSION.qts CLAP_FILE NAME=VALUE...   (parameters by their names)
  qtractor_session.py state SESSION.qts                           (prints id=value, one a line)
"""

import base64
import re
import struct
import sys
import zlib
from pathlib import Path
from xml.sax.saxutils import escape

# The plug-in's parameters in host order, as Qtractor names and numbers them: name, id, default.
PARAMETERS = [("Bypass", "bypass", 0), ("Threshold", "thr", 0), ("Ratio", "ratio", 1), ("Attack", "att", 10),
              ("Release", "rel", 0.3), ("Auto Release", "auto", 1), ("SC HPF", "schpf", 20), ("Makeup", "makeup", 0),
              ("Mix", "mix", 100), ("Mode", "mode", 0)]

SESSION = """<!DOCTYPE qtractorSession>
<session version="Qtractor 0.9.31" name="{name}">
 <properties>
  <directory>{directory}</directory>
  <sample-rate>48000</sample-rate>
  <tempo>120</tempo>
  <ticks-per-beat>960</ticks-per-beat>
  <beats-per-bar>4</beats-per-bar>
  <beat-divisor>2</beat-divisor>
 </properties>
 <devices>
  <audio-engine>
   <audio-bus mode="duplex" name="Master">
    <channels>2</channels>
    <auto-connect>1</auto-connect>
   </audio-bus>
  </audio-engine>
 </devices>
 <tracks>
  <track type="audio" name="Bus">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>Master</output-bus>
   </properties>
   <plugins>
    <plugin type="CLAP">
     <filename>{clap}</filename>
     <index>0</index>
     <label>QM_Bus_Compressor</label>
     <activated>1</activated>
     <configs>
      <config key="state">{state}</config>
     </configs>
     <params>
{params}
     </params>
    </plugin>
   </plugins>
  </track>
 </tracks>
</session>
"""


def plugin_state(values):
    """The plug-in's blob ("VC2!", the length, its XML and a 0), packed as Qtractor keeps states."""
    xml = '<?xml version="1.0" encoding="UTF-8"?>\n\n<QMBusComp>'
    xml += "".join(f'<PARAM id="{param_id}" value="{values[name]:g}"/>' for name, param_id, _ in PARAMETERS)
    xml += "</QMBusComp>\n"
    blob = b"VC2!" + struct.pack("<I", len(xml) + 1) + xml.encode() + b"\0"
    return base64.b64encode(struct.pack(">I", len(blob)) + zlib.compress(blob)).decode()


def write(session, clap, assignments):
    values = {name: float(default) for name, _, default in PARAMETERS}
    for assignment in assignments:
        name, value = assignment.split("=", 1)
        if name not in values:
            sys.exit(f"no parameter named {name}")
        values[name] = float(value)

    params = [f'      <param name="{escape(name)}" index="{index}">{values[name]:g}</param>'
              for index, (name, _, _) in enumerate(PARAMETERS)]

    path = Path(session)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(SESSION.format(name=escape(path.stem), directory=escape(str(path.parent)), clap=escape(clap),
                                   state=plugin_state(values), params="\n".join(params)))


def state(session):
    """The plug-in's state: Qtractor keeps it compressed (a big-endian length, then zlib) and in
    base64; inside is the plug-in's own blob, "VC2!", a length and its XML."""
    text = Path(session).read_text()
    found = re.search(r'<config key="state">(.*?)</config>', text, re.S)
    if not found:
        sys.exit(f"{session}: no plug-in state saved")

    packed = base64.b64decode("".join(found.group(1).split()))
    blob = zlib.decompress(packed[4:])
    if blob[:4] != b"VC2!":
        sys.exit(f"{session}: the saved state is not the plug-in's")

    for param_id, value in re.findall(rb'<PARAM id="([^"]+)" value="([^"]+)"', blob):
        print(f"{param_id.decode()}={float(value):g}")


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3], sys.argv[4:])
    elif len(sys.argv) == 3 and sys.argv[1] == "state":
        state(sys.argv[2])
    else:
        sys.exit(__doc__)
