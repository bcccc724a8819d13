// The SN76489 writes at its port and the parallel-port MIDI handshakes.
#include <gtest/gtest.h>

#include "devices/lpt_midi.h"
#include "devices/sn76489.h"
#include "support/recording_io.h"
#include "support/test_machine.h"

namespace zandor::test {
namespace {

using ::testing::ElementsAreArray;

TEST(LptMidi, InitEntersUartModeReadsTheAcknowledgeAndSendsSystemOn) {
  TestMachine m;
  m.Record();
  LptMidiInit(m.pc, LptMidiPort);
  EXPECT_THAT(m.Accesses(), ElementsAreArray(LptMidiInitAccesses()));

  // The port accesses above could match while the wire carried something else, so the bytes the
  // simulated receiver took in are compared with the message as well.
  std::vector<uint8_t> received;
  for (const auto& b : m.pc.MidiReceived()) received.push_back(b.value);
  EXPECT_THAT(received, ElementsAreArray(GmSystemOnMessage));
}

TEST(LptMidi, ReadDataReturnsTheSeventhRead) {
  // An interface whose data register gives 0x41, 0x42, ... on successive reads.
  TestMachine m;
  RecordingIO io(m.pc);
  uint8_t next = 0x41;
  // The counter moves only on reads of the data register, so the value returned tells which read
  // it came from: the first gives 0x41, the seventh 0x47. Other ports keep the machine's own
  // answer.
  io.answerRead = [&](uint16_t port, uint8_t value) { return port == 0x378 ? next++ : value; };
  m.Record();
  EXPECT_EQ(LptMidiReadData(io, LptMidiPort), 0x47);
  EXPECT_THAT(m.Accesses(), ElementsAreArray({Out(0x37A, 0x0F), Out(0x37A, 0x07), In(0x378), In(0x378), In(0x378),
                                              In(0x378), In(0x378), In(0x378), In(0x378)}));
}

TEST(LptMidi, BlockIsSentInOrderAcrossA64KBoundaryAndAnEmptyBlockTouchesNothing) {
  TestMachine m;
  const std::vector<uint8_t> bytes{0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00};
  // The offset FFFDh leaves three bytes below the 64 KB boundary and three beyond it, so a pointer
  // that wrapped at 16 bits would fetch the wrong last three.
  const FarPtr source = m.Place(bytes, 0xFFFD).Advanced(0xFFFD);

  m.Record();
  LptMidiWriteBlock(m.pc, LptMidiPort, 0, source);
  EXPECT_TRUE(m.log.records.empty());

  LptMidiWriteBlock(m.pc, LptMidiPort, static_cast<uint16_t>(bytes.size()), source);
  std::vector<Access> expected;
  for (uint8_t byte : bytes) {
    const auto data = LptMidiDataWrite(byte);
    expected.insert(expected.end(), data.begin(), data.end());
  }
  EXPECT_THAT(m.Accesses(), ElementsAreArray(expected));
}

struct ChannelCase {
  uint8_t channel;
  uint16_t frequency;
  uint8_t attenuation;
  std::vector<uint8_t> bytes;
};

TEST(SN76489, SetChannelWritesLatchDataAndVolume) {
  // For 440 Hz the divider 254 is FEh: its low four bits go into the latch byte 8Eh, the rest into
  // the data byte 0Fh, and attenuation 15 on channel 0 makes 9Fh.
  const ChannelCase cases[] = {
      {0, 440, 15, {0x8E, 0x0F, 0x9F}},   // divider 254
      {1, 0, 0, {0xA0, 0x00, 0xB0}},      // no division
      {2, 2048, 3, {0xC6, 0x03, 0xD3}},   // divisor 65536 does not wrap: divider 54
      {0, 65535, 7, {0x81, 0x00, 0x97}},  // divider 1
      {2, 1, 0, {0xC4, 0x4F, 0xD0}},      // divider 111860 keeps its low 16 bits, data unmasked
  };
  for (const ChannelCase& c : cases) {
    SCOPED_TRACE(c.frequency);
    TestMachine m;
    m.Record();
    SN76489SetChannel(m.pc, 0x00C0, c.channel, c.frequency, c.attenuation);
    std::vector<Access> expected;
    for (uint8_t byte : c.bytes) expected.push_back(Out(0x00C0, byte));
    EXPECT_THAT(m.Accesses(), ElementsAreArray(expected));
  }
}

TEST(SN76489, NoiseVolumeAndTheCommandLinePort) {
  TestMachine m;
  m.state->Ports[0] = 0x2C0;
  m.Record();
  SN76489WriteVolume(m.pc, m.state->Ports[0], 3, 5);
  SN76489WriteTone(m.pc, m.state->Ports[0], 1, 0x3FF);
  // Channel 3 with attenuation 5 gives 90h + 60h + 5 = F5h. The tone 3FFh on channel 1 splits into
  // AFh, with the low four bits, and 3Fh, with the upper six.
  EXPECT_THAT(m.Accesses(), ElementsAreArray({Out(0x2C0, 0xF5), Out(0x2C0, 0xAF), Out(0x2C0, 0x3F)}));
}

TEST(SN76489, EnableAndShutdownSwitchTheMultiplexer) {
  TestMachine m;
  m.Record();
  SN76489Enable(m.pc);
  EXPECT_THAT(m.Accesses(), ElementsAreArray({Bios(0x1A, 0x80, 0x03)}));

  m.Record();
  SN76489Shutdown(m.pc, 0x00C0);
  std::vector<Access> expected;
  // Each tone channel gets the divider 254 and attenuation 15, then FFh silences the noise
  // channel. The multiplexer must be switched back last, after all the port writes.
  for (uint8_t byte : {0x8E, 0x0F, 0x9F, 0xAE, 0x0F, 0xBF, 0xCE, 0x0F, 0xDF, 0xFF}) {
    expected.push_back(Out(0x00C0, byte));
  }
  expected.push_back(Bios(0x1A, 0x80, 0x00));
  EXPECT_THAT(m.Accesses(), ElementsAreArray(expected));
}

}  // namespace
}  // namespace zandor::test
