// The VST3 interfaces and structures this host uses, declared from the
// format's published interface documentation. Interfaces are classes of pure
// virtual calls in their published order, without virtual destructors, so
// that their vtables match the plug-ins'. Interface ids are laid out as the
// format does outside Windows: each of the four 32-bit words most
// significant byte first. Structures use natural alignment, as on Linux.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace halvo_host::vst3::abi {

using tresult = std::int32_t;
using TBool = std::uint8_t;
using char8 = char;
using char16 = char16_t;
using TChar = char16;
using String128 = TChar[128];
using FIDString = const char8*;
using TUID = char[16];
using ParamID = std::uint32_t;
using ParamValue = double;
using SpeakerArrangement = std::uint64_t;
using Sample32 = float;
using TSamples = std::int64_t;
using TQuarterNotes = double;
using ProgramListID = std::int32_t;
using UnitID = std::int32_t;
using MediaType = std::int32_t;
using BusDirection = std::int32_t;
using CtrlNumber = std::int16_t;

// Result codes (the values used outside Windows).
inline constexpr tresult kNoInterface = -1;
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = 0;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;

// An interface or class id as 16 bytes in memory order.
struct Uid {
  std::array<unsigned char, 16> bytes{};

  static constexpr Uid of(std::uint32_t l1, std::uint32_t l2, std::uint32_t l3, std::uint32_t l4) {
    Uid u;
    const std::uint32_t words[4] = {l1, l2, l3, l4};
    for (int w = 0; w < 4; ++w) {
      for (int b = 0; b < 4; ++b)
        u.bytes[static_cast<std::size_t>(w * 4 + b)] = static_cast<unsigned char>(words[w] >> (24 - 8 * b));
    }
    return u;
  }
  bool matches(const void* tuid) const { return tuid != nullptr && std::memcmp(tuid, bytes.data(), 16) == 0; }
  const char* data() const { return reinterpret_cast<const char*>(bytes.data()); }
  bool operator==(const Uid&) const = default;
};

inline constexpr Uid kFUnknownIid = Uid::of(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
inline constexpr Uid kIPluginBaseIid = Uid::of(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
inline constexpr Uid kIPluginFactoryIid = Uid::of(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
inline constexpr Uid kIComponentIid = Uid::of(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
inline constexpr Uid kIAudioProcessorIid = Uid::of(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
inline constexpr Uid kIEditControllerIid = Uid::of(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
inline constexpr Uid kIConnectionPointIid = Uid::of(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
inline constexpr Uid kIMidiMappingIid = Uid::of(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
inline constexpr Uid kIUnitInfoIid = Uid::of(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
inline constexpr Uid kIBStreamIid = Uid::of(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
inline constexpr Uid kIHostApplicationIid = Uid::of(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
inline constexpr Uid kIComponentHandlerIid = Uid::of(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
inline constexpr Uid kIParameterChangesIid = Uid::of(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
inline constexpr Uid kIParamValueQueueIid = Uid::of(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
inline constexpr Uid kIEventListIid = Uid::of(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);

inline constexpr Uid kIPlugViewIid = Uid::of(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
inline constexpr Uid kIPlugFrameIid = Uid::of(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
inline constexpr Uid kIRunLoopIid = Uid::of(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
inline constexpr Uid kIEventHandlerIid = Uid::of(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
inline constexpr Uid kITimerHandlerIid = Uid::of(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);

inline constexpr const char* kEditor = "editor";
inline constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

inline constexpr const char* kAudioEffectClass = "Audio Module Class";

// Media types and directions of buses.
inline constexpr MediaType kAudio = 0;
inline constexpr MediaType kEvent = 1;
inline constexpr BusDirection kInput = 0;
inline constexpr BusDirection kOutput = 1;

inline constexpr std::int32_t kRealtime = 0;
inline constexpr std::int32_t kSample32 = 0;

inline constexpr SpeakerArrangement kSpeakerL = 1 << 0;
inline constexpr SpeakerArrangement kSpeakerR = 1 << 1;
inline constexpr SpeakerArrangement kSpeakerM = 1 << 19;

inline constexpr std::int32_t kIBSeekSet = 0;
inline constexpr std::int32_t kIBSeekCur = 1;
inline constexpr std::int32_t kIBSeekEnd = 2;

// ParameterInfo flags.
inline constexpr std::int32_t kCanAutomate = 1 << 0;
inline constexpr std::int32_t kIsReadOnly = 1 << 1;
inline constexpr std::int32_t kIsHidden = 1 << 4;
inline constexpr std::int32_t kIsProgramChange = 1 << 15;
inline constexpr std::int32_t kIsBypass = 1 << 16;

// restartComponent flags.
inline constexpr std::int32_t kReloadComponent = 0x1;
inline constexpr std::int32_t kIoChanged = 0x2;
inline constexpr std::int32_t kParamValuesChanged = 0x4;
inline constexpr std::int32_t kLatencyChanged = 0x8;
inline constexpr std::int32_t kParamTitlesChanged = 0x10;
inline constexpr std::int32_t kMidiCCAssignmentChanged = 0x20;
inline constexpr std::int32_t kIoTitlesChanged = 0x80;
inline constexpr std::int32_t kParamIDMappingChanged = 0x800;

// MIDI controller numbers beyond the 128 control changes.
inline constexpr CtrlNumber kAfterTouch = 128;
inline constexpr CtrlNumber kPitchBend = 129;
inline constexpr CtrlNumber kCtrlProgramChange = 130;
inline constexpr CtrlNumber kCtrlPolyPressure = 131;

// ProcessContext state flags.
inline constexpr std::uint32_t kPlaying = 1 << 1;
inline constexpr std::uint32_t kCycleActive = 1 << 2;
inline constexpr std::uint32_t kProjectTimeMusicValid = 1 << 9;
inline constexpr std::uint32_t kTempoValid = 1 << 10;
inline constexpr std::uint32_t kBarPositionValid = 1 << 11;
inline constexpr std::uint32_t kTimeSigValid = 1 << 13;
inline constexpr std::uint32_t kContTimeValid = 1 << 17;

// Event types.
inline constexpr std::uint16_t kNoteOnEvent = 0;
inline constexpr std::uint16_t kNoteOffEvent = 1;
inline constexpr std::uint16_t kDataEvent = 2;
inline constexpr std::uint16_t kPolyPressureEvent = 3;
inline constexpr std::uint16_t kNoteExpressionValueEvent = 4;

struct PFactoryInfo {
  char8 vendor[64];
  char8 url[256];
  char8 email[128];
  std::int32_t flags;
};

struct PClassInfo {
  TUID cid;
  std::int32_t cardinality;
  char8 category[32];
  char8 name[64];
};

struct BusInfo {
  MediaType mediaType;
  BusDirection direction;
  std::int32_t channelCount;
  String128 name;
  std::int32_t busType;
  std::uint32_t flags;
};

struct RoutingInfo {
  MediaType mediaType;
  std::int32_t busIndex;
  std::int32_t channel;
};

struct ProcessSetup {
  std::int32_t processMode;
  std::int32_t symbolicSampleSize;
  std::int32_t maxSamplesPerBlock;
  double sampleRate;
};

struct AudioBusBuffers {
  std::int32_t numChannels;
  std::uint64_t silenceFlags;
  union {
    Sample32** channelBuffers32;
    double** channelBuffers64;
  };
};

struct Chord {
  std::uint8_t keyNote;
  std::uint8_t rootNote;
  std::int16_t chordMask;
};

struct FrameRate {
  std::uint32_t framesPerSecond;
  std::uint32_t flags;
};

struct ProcessContext {
  std::uint32_t state;
  double sampleRate;
  TSamples projectTimeSamples;
  std::int64_t systemTime;
  TSamples continousTimeSamples;
  TQuarterNotes projectTimeMusic;
  TQuarterNotes barPositionMusic;
  TQuarterNotes cycleStartMusic;
  TQuarterNotes cycleEndMusic;
  double tempo;
  std::int32_t timeSigNumerator;
  std::int32_t timeSigDenominator;
  Chord chord;
  std::int32_t smpteOffsetSubframes;
  FrameRate frameRate;
  std::int32_t samplesToNextClock;
};

struct NoteOnEvent {
  std::int16_t channel;
  std::int16_t pitch;
  float tuning;
  float velocity;
  std::int32_t length;
  std::int32_t noteId;
};

struct NoteOffEvent {
  std::int16_t channel;
  std::int16_t pitch;
  float velocity;
  std::int32_t noteId;
  float tuning;
};

struct PolyPressureEvent {
  std::int16_t channel;
  std::int16_t pitch;
  float pressure;
  std::int32_t noteId;
};

struct NoteExpressionValueEvent {
  std::uint32_t typeId;
  std::int32_t noteId;
  double value;
};

struct DataEvent {
  std::uint32_t size;
  std::uint32_t type;
  const std::uint8_t* bytes;
};

// The text-carrying kinds, here only for their room in the union.
struct NoteExpressionTextEvent {
  std::uint32_t typeId;
  std::int32_t noteId;
  std::uint32_t textLen;
  const TChar* text;
};

struct Event {
  std::int32_t busIndex;
  std::int32_t sampleOffset;
  TQuarterNotes ppqPosition;
  std::uint16_t flags;
  std::uint16_t type;
  union {
    NoteOnEvent noteOn;
    NoteOffEvent noteOff;
    DataEvent data;
    PolyPressureEvent polyPressure;
    NoteExpressionValueEvent noteExpressionValue;
    NoteExpressionTextEvent noteExpressionText;
  };
};

struct ParameterInfo {
  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  std::int32_t stepCount;
  ParamValue defaultNormalizedValue;
  UnitID unitId;
  std::int32_t flags;
};

struct ProgramListInfo {
  ProgramListID id;
  String128 name;
  std::int32_t programCount;
};

class IParamValueQueue;
class IParameterChanges;
class IEventList;

struct ProcessData {
  std::int32_t processMode;
  std::int32_t symbolicSampleSize;
  std::int32_t numSamples;
  std::int32_t numInputs;
  std::int32_t numOutputs;
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  IParameterChanges* inputParameterChanges;
  IParameterChanges* outputParameterChanges;
  IEventList* inputEvents;
  IEventList* outputEvents;
  ProcessContext* processContext;
};

class FUnknown {
 public:
  virtual tresult queryInterface(const TUID iid, void** obj) = 0;
  virtual std::uint32_t addRef() = 0;
  virtual std::uint32_t release() = 0;
};

class IPluginBase : public FUnknown {
 public:
  virtual tresult initialize(FUnknown* context) = 0;
  virtual tresult terminate() = 0;
};

class IPluginFactory : public FUnknown {
 public:
  virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
  virtual std::int32_t countClasses() = 0;
  virtual tresult getClassInfo(std::int32_t index, PClassInfo* info) = 0;
  virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
};

class IBStream : public FUnknown {
 public:
  virtual tresult read(void* buffer, std::int32_t numBytes, std::int32_t* numBytesRead) = 0;
  virtual tresult write(void* buffer, std::int32_t numBytes, std::int32_t* numBytesWritten) = 0;
  virtual tresult seek(std::int64_t pos, std::int32_t mode, std::int64_t* result) = 0;
  virtual tresult tell(std::int64_t* pos) = 0;
};

class IComponent : public IPluginBase {
 public:
  virtual tresult getControllerClassId(TUID classId) = 0;
  virtual tresult setIoMode(std::int32_t mode) = 0;
  virtual std::int32_t getBusCount(MediaType type, BusDirection dir) = 0;
  virtual tresult getBusInfo(MediaType type, BusDirection dir, std::int32_t index, BusInfo* bus) = 0;
  virtual tresult getRoutingInfo(RoutingInfo* in, RoutingInfo* out) = 0;
  virtual tresult activateBus(MediaType type, BusDirection dir, std::int32_t index, TBool state) = 0;
  virtual tresult setActive(TBool state) = 0;
  virtual tresult setState(IBStream* state) = 0;
  virtual tresult getState(IBStream* state) = 0;
};

class IAudioProcessor : public FUnknown {
 public:
  virtual tresult setBusArrangements(SpeakerArrangement* inputs, std::int32_t numIns,
                                     SpeakerArrangement* outputs, std::int32_t numOuts) = 0;
  virtual tresult getBusArrangement(BusDirection dir, std::int32_t index, SpeakerArrangement* arr) = 0;
  virtual tresult canProcessSampleSize(std::int32_t symbolicSampleSize) = 0;
  virtual std::uint32_t getLatencySamples() = 0;
  virtual tresult setupProcessing(ProcessSetup* setup) = 0;
  virtual tresult setProcessing(TBool state) = 0;
  virtual tresult process(ProcessData* data) = 0;
  virtual std::uint32_t getTailSamples() = 0;
};

class IComponentHandler : public FUnknown {
 public:
  virtual tresult beginEdit(ParamID id) = 0;
  virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
  virtual tresult endEdit(ParamID id) = 0;
  virtual tresult restartComponent(std::int32_t flags) = 0;
};

class IEditController : public IPluginBase {
 public:
  virtual tresult setComponentState(IBStream* state) = 0;
  virtual tresult setState(IBStream* state) = 0;
  virtual tresult getState(IBStream* state) = 0;
  virtual std::int32_t getParameterCount() = 0;
  virtual tresult getParameterInfo(std::int32_t paramIndex, ParameterInfo* info) = 0;
  virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, TChar* string) = 0;
  virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue* valueNormalized) = 0;
  virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
  virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
  virtual ParamValue getParamNormalized(ParamID id) = 0;
  virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
  virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
  virtual void* createView(FIDString name) = 0;
};

class IConnectionPoint : public FUnknown {
 public:
  virtual tresult connect(IConnectionPoint* other) = 0;
  virtual tresult disconnect(IConnectionPoint* other) = 0;
  virtual tresult notify(void* message) = 0;
};

class IMidiMapping : public FUnknown {
 public:
  virtual tresult getMidiControllerAssignment(std::int32_t busIndex, std::int16_t channel,
                                              CtrlNumber midiControllerNumber, ParamID* id) = 0;
};

class IUnitInfo : public FUnknown {
 public:
  virtual std::int32_t getUnitCount() = 0;
  virtual tresult getUnitInfo(std::int32_t unitIndex, void* info) = 0;
  virtual std::int32_t getProgramListCount() = 0;
  virtual tresult getProgramListInfo(std::int32_t listIndex, ProgramListInfo* info) = 0;
  virtual tresult getProgramName(ProgramListID listId, std::int32_t programIndex, TChar* name) = 0;
  virtual tresult getProgramInfo(ProgramListID listId, std::int32_t programIndex, const char8* attributeId,
                                 TChar* attributeValue) = 0;
  virtual tresult hasProgramPitchNames(ProgramListID listId, std::int32_t programIndex) = 0;
  virtual tresult getProgramPitchName(ProgramListID listId, std::int32_t programIndex, std::int16_t midiPitch,
                                      TChar* name) = 0;
  virtual UnitID getSelectedUnit() = 0;
  virtual tresult selectUnit(UnitID unitId) = 0;
  virtual tresult getUnitByBus(MediaType type, BusDirection dir, std::int32_t busIndex, std::int32_t channel,
                               UnitID* unitId) = 0;
  virtual tresult setUnitProgramData(std::int32_t listOrUnitId, std::int32_t programIndex,
                                     IBStream* data) = 0;
};

class IHostApplication : public FUnknown {
 public:
  virtual tresult getName(TChar* name) = 0;
  virtual tresult createInstance(TUID cid, TUID iid, void** obj) = 0;
};

class IParamValueQueue : public FUnknown {
 public:
  virtual ParamID getParameterId() = 0;
  virtual std::int32_t getPointCount() = 0;
  virtual tresult getPoint(std::int32_t index, std::int32_t* sampleOffset, ParamValue* value) = 0;
  virtual tresult addPoint(std::int32_t sampleOffset, ParamValue value, std::int32_t* index) = 0;
};

class IParameterChanges : public FUnknown {
 public:
  virtual std::int32_t getParameterCount() = 0;
  virtual IParamValueQueue* getParameterData(std::int32_t index) = 0;
  virtual IParamValueQueue* addParameterData(const ParamID* id, std::int32_t* index) = 0;
};

class IEventList : public FUnknown {
 public:
  virtual std::int32_t getEventCount() = 0;
  virtual tresult getEvent(std::int32_t index, Event* e) = 0;
  virtual tresult addEvent(Event* e) = 0;
};

// The module's exports on Linux.
using GetPluginFactoryProc = IPluginFactory* (*)();
using ModuleEntryProc = bool (*)(void*);
using ModuleExitProc = bool (*)();

// A view's rectangle in pixels.
struct ViewRect {
  std::int32_t left;
  std::int32_t top;
  std::int32_t right;
  std::int32_t bottom;
};

class IPlugFrame;

class IPlugView : public FUnknown {
 public:
  virtual tresult isPlatformTypeSupported(FIDString type) = 0;
  virtual tresult attached(void* parent, FIDString type) = 0;
  virtual tresult removed() = 0;
  virtual tresult onWheel(float distance) = 0;
  virtual tresult onKeyDown(char16 key, std::int16_t keyCode, std::int16_t modifiers) = 0;
  virtual tresult onKeyUp(char16 key, std::int16_t keyCode, std::int16_t modifiers) = 0;
  virtual tresult getSize(ViewRect* size) = 0;
  virtual tresult onSize(ViewRect* newSize) = 0;
  virtual tresult onFocus(TBool state) = 0;
  virtual tresult setFrame(IPlugFrame* frame) = 0;
  virtual tresult canResize() = 0;
  virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
};

class IPlugFrame : public FUnknown {
 public:
  virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
};

// Linux's run loop, which an editor finds on its plug frame: the host
// watches descriptors and runs timers for it on the editor's thread.
using FileDescriptor = int;
using TimerInterval = std::uint64_t;

class IEventHandler : public FUnknown {
 public:
  virtual void onFDIsSet(FileDescriptor fd) = 0;
};

class ITimerHandler : public FUnknown {
 public:
  virtual void onTimer() = 0;
};

class IRunLoop : public FUnknown {
 public:
  virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
  virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
  virtual tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
  virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
};

static_assert(sizeof(PFactoryInfo) == 452);
static_assert(sizeof(PClassInfo) == 116 && offsetof(PClassInfo, category) == 20 &&
              offsetof(PClassInfo, name) == 52);
static_assert(sizeof(BusInfo) == 276 && offsetof(BusInfo, busType) == 268);
static_assert(sizeof(ProcessSetup) == 24 && offsetof(ProcessSetup, sampleRate) == 16);
static_assert(sizeof(AudioBusBuffers) == 24 && offsetof(AudioBusBuffers, channelBuffers32) == 16);
static_assert(sizeof(ProcessContext) == 112);
static_assert(offsetof(ProcessContext, sampleRate) == 8 &&
              offsetof(ProcessContext, continousTimeSamples) == 32);
static_assert(offsetof(ProcessContext, projectTimeMusic) == 40 && offsetof(ProcessContext, tempo) == 72);
static_assert(offsetof(ProcessContext, timeSigNumerator) == 80 && offsetof(ProcessContext, chord) == 88);
static_assert(offsetof(ProcessContext, frameRate) == 96 &&
              offsetof(ProcessContext, samplesToNextClock) == 104);
static_assert(sizeof(NoteOnEvent) == 20 && sizeof(NoteOffEvent) == 16 && sizeof(PolyPressureEvent) == 12);
static_assert(sizeof(NoteExpressionValueEvent) == 16 && sizeof(DataEvent) == 16);
static_assert(sizeof(Event) == 48 && offsetof(Event, flags) == 16 && offsetof(Event, type) == 18);
static_assert(offsetof(Event, noteOn) == 24);
static_assert(sizeof(ParameterInfo) == 792 && offsetof(ParameterInfo, stepCount) == 772);
static_assert(offsetof(ParameterInfo, defaultNormalizedValue) == 776 &&
              offsetof(ParameterInfo, flags) == 788);
static_assert(sizeof(ProgramListInfo) == 264 && offsetof(ProgramListInfo, programCount) == 260);
static_assert(sizeof(ProcessData) == 80 && offsetof(ProcessData, inputs) == 24);
static_assert(offsetof(ProcessData, processContext) == 72);
static_assert(sizeof(String128) == 256 && sizeof(TUID) == 16);
// One vtable pointer each: no data, no second base.
static_assert(sizeof(IComponent) == sizeof(void*) && sizeof(IEditController) == sizeof(void*));
static_assert(sizeof(ViewRect) == 16 && offsetof(ViewRect, bottom) == 12);
static_assert(sizeof(IPlugView) == sizeof(void*) && sizeof(IPlugFrame) == sizeof(void*) &&
              sizeof(IRunLoop) == sizeof(void*));

}  // namespace halvo_host::vst3::abi
