#pragma once

// The plug-in interfaces a host speaks, for tests that drive the built binaries without JUCE's
// hosting in between: the VST3 SDK's (with the Presonus extensions) and LV2's. They are not our
// code, so our warnings are off for them.

#include "qm/ForeignHeaderWarnings.h"

QM_BEGIN_FOREIGN_HEADERS
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstunits.h>

// The Presonus headers need the interfaces above first.
#include <juce_audio_processors/format_types/pslextensions/ipslcontextinfo.h>
#include <juce_audio_processors/format_types/pslextensions/ipslgainreduction.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
QM_END_FOREIGN_HEADERS
