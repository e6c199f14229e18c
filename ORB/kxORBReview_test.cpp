// Hostile bodies and connection failures of the broker that the other test
// files leave out: the memory that string and variant arrays may make the
// reader take, and a connection announcement that cannot be sent.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "ORB/kxORBClient.h"
#include "ORB/kxORBCore.h"
#include "testing/LoopbackPeer.h"

namespace {

using namespace std::chrono_literals;

// The array encoding of one dimension: tag, cDims 1, fFeatures 0, element
// size, element count, lowest index 0 (as the wire carries it).
std::string ArrayHeader(uint16_t tag, uint32_t elementSize, uint32_t count) {
  return PeerBody().Integer(tag).SmallInt(1).SmallInt(0).LongWord(elementSize).LongWord(count).Integer(0).Str();
}

void Fill(TkxDataBuffer& b, const std::string& bytes) {
  b.Clear();
  b.WriteRaw(bytes.data(), bytes.size());
  b.Stream().SetPosition(0);
}

// An element of 4 bytes on the wire (an empty variant's tag, an empty
// string's count) takes a slot of 30 to 100 bytes in memory; a compressible
// body of a few MiB would otherwise make the reader allocate gigabytes.
TEST(ReviewVariantArrays, SlotMemoryIsBoundedPerVariantRead) {
  const std::string threeMillionEmpties = ArrayHeader(0x200C, 16, 3000000) + std::string(3000000 * 4, '\0');
  const std::string nineMillionStrings = ArrayHeader(0x2100, 4, 9000000) + std::string(9000000 * 4, '\0');
  const std::string nineMillionOleStrings = ArrayHeader(0x2008, 4, 9000000) + std::string(9000000 * 4, '\0');
  // Two arrays of 1.5 million empty variants inside one array of variants:
  // each alone fits, together they do not.
  const std::string inner = ArrayHeader(0x200C, 16, 1500000) + std::string(1500000 * 4, '\0');
  const std::string nested = ArrayHeader(0x200C, 16, 2) + inner + inner;
  struct Case {
    const char* name;
    const std::string* body;
  };
  const Case cases[] = {{"variants", &threeMillionEmpties},
                        {"strings", &nineMillionStrings},
                        {"OLE strings", &nineMillionOleStrings},
                        {"nested arrays together", &nested}};
  for (const auto& c : cases) {
    TkxDataBuffer b;
    Fill(b, *c.body);
    Variant v(5);
    try {
      b.ReadVariant(v);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const EReadError&) {
      ADD_FAILURE() << c.name << ": read error";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "无效的数据格式!") << c.name;
    }
    EXPECT_TRUE(v.IsEmpty()) << c.name;
  }

  // The bound holds for one variant; the next read starts afresh, and an
  // array of a million variants is still read.
  TkxDataBuffer b;
  Fill(b, inner + inner);
  for (int i = 0; i < 2; ++i) {
    Variant v;
    b.ReadVariant(v);
    ASSERT_TRUE(v.Array() != nullptr);
    EXPECT_EQ(v.Array()->ElementCount(), 1500000u);
  }
  EXPECT_EQ(b.Stream().Position(), b.Stream().Size());
}

// A socket failure while the announcement is sent reaches the caller as a
// plain Exception "无法连接服务器!" (not the connection error), the
// connection closed and the environment already new.
TEST(ReviewClient, AnnouncementThatCannotBeSentIsAPlainFailure) {
  LoopbackPeer peer;
  // The reset comes a little after the accept, so that it finds the
  // client's connect done and its announcement on the way.
  peer.Accept().Silent(300ms).Reset();
  peer.Start();
  TkxORBClient client;
  client.SetPort(peer.Port());
  client.SetReadTimeout(3000);
  // An incompressible block string far larger than the socket buffers, so
  // that the announcement cannot leave before the peer's reset arrives.
  std::mt19937_64 g(3);
  std::string big(32u << 20, '\0');
  for (size_t i = 0; i + 8 <= big.size(); i += 8) {
    const uint64_t r = g();
    std::memcpy(&big[i], &r, 8);
  }
  client.Environment().Info().Str2 = big;
  const std::string oldId = client.Environment().Info().ConnectionId;
  try {
    client.SetConnected(true);
    ADD_FAILURE() << "announced to a reset peer";
  } catch (const EkxException& e) {
    ADD_FAILURE() << "broker exception: " << e.what();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "无法连接服务器!");
  }
  EXPECT_FALSE(client.Connected());
  EXPECT_FALSE(client.Connection().Connected());
  EXPECT_EQ(client.Environment().Info().ClientAddress, "127.0.0.1");
  EXPECT_EQ(client.Environment().Info().ConnectionId.size(), 32u);
  EXPECT_NE(client.Environment().Info().ConnectionId, oldId);
  EXPECT_TRUE(peer.Wait());
}

}  // namespace
