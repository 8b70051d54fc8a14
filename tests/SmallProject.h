#pragma once

// The small project many tests start from: two tracks, three region files,
// as it lies before and after a full conversion.

#include "TestSupport.h"

#include <string>

namespace tavrin::test {

inline const std::string kSmallProjectXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<REVAVProject>
  <TrackList>
    <Track Name="Ch 1" FriendlyName="Vox"><Region Name="Region_1.wav"/><Region Name="Region_2.wav"/></Track>
    <Track Name="Ch 2" FriendlyName="Gtr"><Region Name="Region_1.wav"/></Track>
  </TrackList>
</REVAVProject>
)";

inline const TreeSnapshot kSmallProjectBefore = {
    {"Ch1/", ""}, {"Ch1/Region_1.wav", "c1r1"}, {"Ch1/Region_2.wav", "c1r2"}, {"Ch2/", ""}, {"Ch2/Region_1.wav", "c2r1"},
};

inline const TreeSnapshot kSmallProjectConverted = {
    {"001/", ""}, {"001/01 Vox_1.wav", "c1r1"}, {"001/02 Gtr_1.wav", "c2r1"}, {"002/", ""}, {"002/01 Vox_2.wav", "c1r2"},
};

// A project of a mixer's old firmware: its track has no channel name.
inline const std::string kOldFirmwareProjectXml =
    "<REVAVProject><TrackList><Track Name=\"Ch 1\"><Region Name=\"Region_1.wav\"/></Track></TrackList></REVAVProject>";

} // namespace tavrin::test
