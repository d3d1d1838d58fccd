/*
 * Keeps the client's slots on scan servers under one mutex. Each operation fills the shared
 * request_, and Visit() runs it by enumerating the comm client's endpoints with
 * ServerAccessCallback, which reports back through request_.succeeded. currentPairs_ records each
 * held slot as a pair: the identity the caller knows (orig) and the one held now (act).
 * pairsToTransfer_ holds pairs for TransferAllSlotPairs() to keep again. TakeCurrentPairs() hands
 * the list over and ends later slot operations.
 */
#include "slots/on_demand_slot_events.h"

#include <algorithm>
#include <boost/thread/lock_guard.hpp>
#include <utility>

#include "logging/log.h"
#include "slots/server_access_callback.h"

namespace sondrel {
namespace {

const char* Outcome(bool succeeded) {
  return succeeded ? "success" : "fail";
}

}  // namespace

OnDemandSlotEvents::OnDemandSlotEvents(LoggerPtr logger) : logger_(std::move(logger)) {}

bool OnDemandSlotEvents::AllocSlot(QxGuid& slotName, QxGuid& serverRunningID, bool force) {
  LOG_INFO(logger_, "-> OnDemandSlotEvents::AllocSlot(force: " << (force ? "true" : "false"));
  boost::lock_guard<boost::mutex> lock(mutex_);
  if (!operationsPermitted_) {
    // A refused allocation, like a failed one, hands out no identifier.
    slotName = QxGuid::Null();
    serverRunningID = QxGuid::Null();
    return false;
  }
  request_.code = SlotRequest::Allocate;
  request_.force = force;
  // serverRunningID is in and out: the caller's value goes into the request and is replaced by the
  // one allocated.
  request_.requested.serverRunningID = serverRunningID;
  const bool succeeded = Visit();
  if (succeeded) {
    slotName = request_.result.slotName;
    serverRunningID = request_.result.serverRunningID;
    // A fresh slot is its own origin, so orig and act start equal.
    currentPairs_.push_back({request_.result, request_.result});
  } else {
    slotName = QxGuid::Null();
    serverRunningID = QxGuid::Null();
  }
  LOG_INFO(logger_, "<- OnDemandSlotEvents::AllocSlot [result: "
                        << Outcome(succeeded) << ", slotName: " << slotName
                        << ", serverRunningID: " << serverRunningID << "]");
  return succeeded;
}

bool OnDemandSlotEvents::FreeSlot(const QxGuid& slotName, const QxGuid& serverRunningID) {
  LOG_INFO(logger_, "-> OnDemandSlotEvents::FreeSlot (slotName: "
                        << slotName << ", serverRunningID: " << serverRunningID << ")");
  boost::lock_guard<boost::mutex> lock(mutex_);
  if (!operationsPermitted_) {
    LOG_INFO(logger_, "OnDemandSlotEvents::FreeSlot does not permit slot operations");
    return false;
  }
  const Slot given{serverRunningID, slotName};
  // Looked up by the identity the caller was given, while the free below targets the slot held
  // now. An unknown slot is still freed as given but leaves the list unchanged.
  const auto found = std::find_if(currentPairs_.begin(), currentPairs_.end(),
                                  [&](const SlotPair& pair) { return pair.orig == given; });
  const bool known = found != currentPairs_.end();
  if (!known) {
    LOG_WARN(logger_, "OnDemandSlotEvents::FreeSlot slot not found in slot pairs, list size: "
                          << currentPairs_.size());
  }
  request_.code = SlotRequest::Free;
  request_.requested = known ? found->act : given;
  const bool succeeded = Visit();
  if (succeeded && known) {
    currentPairs_.erase(found);
  }
  LOG_INFO(logger_, "<- OnDemandSlotEvents::FreeSlot [result: " << Outcome(succeeded) << "]");
  return succeeded;
}

bool OnDemandSlotEvents::MoveSlotsFromSession(const QxGuid& serverRunningID) {
  LOG_INFO(logger_, "-> OnDemandSlotEvents::MoveSlotsFromSession guidSession: " << serverRunningID);
  bool succeeded = false;
  {
    boost::lock_guard<boost::mutex> lock(mutex_);
    // Checked before the permission, so a server that holds none of our slots counts as handled
    // even after TakeCurrentPairs().
    const bool anyOnServer = std::any_of(
        currentPairs_.begin(), currentPairs_.end(),
        [&](const SlotPair& pair) { return pair.act.serverRunningID == serverRunningID; });
    if (!anyOnServer) {
      LOG_INFO(logger_, "<- OnDemandSlotEvents::MoveSlotsFromSession! no slots to move!");
      return true;
    }
    if (!operationsPermitted_) {
      return false;
    }
    request_.code = SlotRequest::Move;
    request_.force = false;
    request_.requested.serverRunningID = serverRunningID;
    succeeded = Visit();
  }
  LOG_INFO(logger_,
           "<- OnDemandSlotEvents::MoveSlotsFromSession [result: " << Outcome(succeeded) << "]");
  return succeeded;
}

void OnDemandSlotEvents::TransferAllSlotPairs() {
  LOG_INFO(logger_, "-> OnDemandSlotEvents::TransferAllSlotPairs");
  // Each transfer takes the mutex; the walk over a copy of the list needs none of it.
  std::vector<SlotPair> pairs;
  {
    boost::lock_guard<boost::mutex> lock(mutex_);
    pairs = pairsToTransfer_;
  }
  for (const SlotPair& pair : pairs) {
    // Results are ignored; a pair that cannot be kept is simply not added to currentPairs_.
    TransferOneSlotPair(pair);
  }
  LOG_INFO(logger_, "<- OnDemandSlotEvents::TransferAllSlotPairs");
}

bool OnDemandSlotEvents::HasPairsToTransfer() const {
  boost::lock_guard<boost::mutex> lock(mutex_);
  return !pairsToTransfer_.empty();
}

bool OnDemandSlotEvents::TransferOneSlotPair(const SlotPair& pair) {
  LOG_INFO(logger_, "-> OnDemandSlotEvents::TransferOneSlotPair (orig slotName: "
                        << pair.orig.slotName << ", orig serverRunningID: "
                        << pair.orig.serverRunningID << ", act slotName: " << pair.act.slotName
                        << ", act serverRunningID: " << pair.act.serverRunningID << ")");
  boost::lock_guard<boost::mutex> lock(mutex_);
  if (!operationsPermitted_) {
    return false;
  }
  request_.code = SlotRequest::Keep;
  // The slot held now is kept. The whole pair, origin included, joins currentPairs_, so FreeSlot
  // can find it by its origin.
  request_.requested = pair.act;
  const bool succeeded = Visit();
  if (succeeded) {
    currentPairs_.push_back(pair);
  }
  LOG_INFO(logger_, "<- OnDemandSlotEvents::KeepSlot [result: " << Outcome(succeeded) << "]");
  return succeeded;
}

void OnDemandSlotEvents::SetPairsToTransfer(const std::vector<SlotPair>& pairs) {
  boost::lock_guard<boost::mutex> lock(mutex_);
  pairsToTransfer_ = pairs;
}

bool OnDemandSlotEvents::TakeCurrentPairs(std::vector<SlotPair>& pairs) {
  boost::lock_guard<boost::mutex> lock(mutex_);
  if (!operationsPermitted_) {
    return false;
  }
  // One-shot: a second call returns false, as do any later AllocSlot, FreeSlot and
  // TransferOneSlotPair, and MoveSlotsFromSession when it has slots to move.
  operationsPermitted_ = false;
  pairs = currentPairs_;
  return true;
}

void OnDemandSlotEvents::SetCommClient(ISockCommClient* commClient) {
  boost::lock_guard<boost::mutex> lock(mutex_);
  commClient_ = commClient;
}

void OnDemandSlotEvents::SetTimeout(int32_t timeoutMs) {
  boost::lock_guard<boost::mutex> lock(mutex_);
  timeoutMs_ = timeoutMs;
}

bool OnDemandSlotEvents::OnServerGone(void* registry, const ServerIdentity* identity) {
  if (registry == nullptr || identity == nullptr) {
    return false;
  }
  // registry is taken to be an OnDemandSlotEvents; the server's identity bytes become the session
  // GUID for the move.
  return static_cast<OnDemandSlotEvents*>(registry)->MoveSlotsFromSession(
      QxGuid::FromBytes(*identity));
}

std::vector<SlotPair> OnDemandSlotEvents::CurrentPairs() const {
  // Returns a copy, so the caller can walk it without holding the lock.
  boost::lock_guard<boost::mutex> lock(mutex_);
  return currentPairs_;
}

bool OnDemandSlotEvents::Visit() {
  // Cleared first, so a success left from an earlier request cannot count. Success needs both a 0
  // return from the enumeration and the callback setting succeeded. Every caller holds mutex_
  // throughout, which keeps request_ theirs until Visit returns.
  request_.succeeded = false;
  if (commClient_ == nullptr) {
    return false;
  }
  return commClient_->EnumerateEndpoints(&ServerAccessCallback, this) == 0 && request_.succeeded;
}

}  // namespace sondrel
