// The transfer object before any scan, and its requester allow-list as the
// network and the download workers use it from several threads.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "server/resources/ResourceTransfer.h"

namespace {

using server::ResourceTransfer;

TEST(ResourceTransferTest, BeforeAnyScanTheListHashHasAllBitsAndNothingIsStored) {
  ResourceTransfer* transfer = ResourceTransfer::GetInstance();
  EXPECT_EQ(transfer, ResourceTransfer::GetInstance());
  EXPECT_EQ(transfer->GetListHash(), ~0ull);
  EXPECT_EQ(transfer->GetTotalSize(), 0u);
  EXPECT_EQ(transfer->GetTotalSentSize(), 0u);
  EXPECT_TRUE(transfer->GetServedSet()->resources.empty());
}

TEST(ResourceTransferTest, RequestersAreAllowedUntilRemovedAndOnlyByTheirExactAddress) {
  ResourceTransfer* transfer = ResourceTransfer::GetInstance();
  EXPECT_FALSE(transfer->IsRequesterAllowed("10.0.0.1"));
  transfer->AllowRequester("10.0.0.1");
  EXPECT_TRUE(transfer->IsRequesterAllowed("10.0.0.1"));
  EXPECT_FALSE(transfer->IsRequesterAllowed("10.0.0.11"));
  EXPECT_FALSE(transfer->IsRequesterAllowed("10.0.0."));
  transfer->DisallowRequester("10.0.0.1");
  EXPECT_FALSE(transfer->IsRequesterAllowed("10.0.0.1"));
  transfer->DisallowRequester("10.0.0.1");  // removing twice is harmless
}

TEST(ResourceTransferTest, ConcurrentAddsAndRemovalsKeepEveryOtherAddress) {
  ResourceTransfer* transfer = ResourceTransfer::GetInstance();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([transfer, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string address = "192.168." + std::to_string(t) + "." + std::to_string(i % 250);
        transfer->AllowRequester(address);
        if (i % 2) transfer->DisallowRequester(address);
        (void)transfer->IsRequesterAllowed(address);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Every address last seen at an even i stays; one removed at an odd i is gone.
  for (int t = 0; t < 4; ++t) {
    EXPECT_TRUE(transfer->IsRequesterAllowed("192.168." + std::to_string(t) + ".248"));  // i = 1998
    EXPECT_FALSE(transfer->IsRequesterAllowed("192.168." + std::to_string(t) + ".249"));  // i = 1999
  }
}

}  // namespace
