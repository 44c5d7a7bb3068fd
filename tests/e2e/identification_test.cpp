// Identification on a noisy MISO line: one flipped bit must not name another
// device. The signature counts only when two reads in a row agree, after at
// most six reads. The runs go through the SPI bridge, whose trace shows each
// signature read as one piece of bytes sent.
#include "tests/e2e/e2e_support.h"

namespace {

const char *const kSignatureRead = "30 00 00 FF 04 30 00 01 FF 04 30 00 02 FF 04";

struct NoisyRun {
  RunResult result;
  int signature_reads;
};

class NoisyLine : public E2e {
 protected:
  NoisyRun run(const char *target, const char *probability, int seed) {
    dir.renew();
    dir.write(
        "qovik-bench.ini",
        bench_file(std::string("cable = bridge\ncable_port = COM2\ntrace = trace.txt\ntarget = ") +
                   target + "\nmiso_noise = " + probability + " " + std::to_string(seed) + "\n"));
    NoisyRun r{run_sim(dir, {"-PB2", "-R"}), 0};
    std::string sent = traced_tx_bytes(dir.read("trace.txt"));
    for (size_t at = sent.find(kSignatureRead); at != std::string::npos;
         at = sent.find(kSignatureRead, at + 1))
      ++r.signature_reads;
    return r;
  }
};

// A bit now and then: every run finds the chip it has, some only after a
// disagreeing read. (A single read took the ATmega8515 for an ATtiny22 and
// the ATmega16 for an ATmega161.)
TEST_F(NoisyLine, TwoAgreeingReadsIdentifyTheChip) {
  for (const char *target : {"mega8515", "mega16"}) {
    int reread = 0;
    for (int seed = 1; seed <= 60; ++seed) {
      SCOPED_TRACE(std::string(target) + " seed " + std::to_string(seed));
      NoisyRun r = run(target, "0.005", seed);
      EXPECT_EQ(r.result.code, 0);
      EXPECT_EQ(r.result.err, "Detected device is AT" + std::string(target) + ".\n");
      EXPECT_GE(r.signature_reads, 2);
      EXPECT_LE(r.signature_reads, 6);
      if (r.signature_reads > 2) ++reread;
    }
    EXPECT_GT(reread, 5) << "the noise must reach the signature, or this shows little";
  }
}

// Too noisy for two reads in a row to agree: six reads, then the message.
TEST_F(NoisyLine, NoAgreementInSixReadsIsAConnectionFailure) {
  for (int seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE(seed);
    NoisyRun r = run("mega8515", "0.1", seed);
    EXPECT_EQ(r.result.code, 4);
    EXPECT_EQ(r.result.err, "Device connection failed.\n" + CONNECTION_HINTS);
    EXPECT_EQ(r.result.out, "");
    EXPECT_EQ(r.signature_reads, 6);
  }
}

}  // namespace
