/* Command 14 and the hold machine of the engine: one machine for every call entry, on libre's
 * timers, over each entry's user-agent call; the call events that concern hold are handed to
 * it, and so is the audio session becoming active (command 18). */
#include "engine/velmora_baresip_context.h"

#include "engine/hold/hold_machine.h"
#include "engine/media/audio_session.h"
#include "engine/ua/call.h"
#include "engine/ua/events.h"
#include "engine/ua/netroam.h"
#include "engine/ua/re_clock.h"

#include <new>

namespace ua = velmora::ua;
using velmora::engine::HoldCall;
using velmora::engine::HoldFields;
using velmora::engine::HoldMachine;
using velmora::engine::HoldReport;
using velmora::engine::HoldSdp;

namespace {

/* What the machine reads of the engine around the calls. */
class EngineView final : public velmora::engine::HoldEngineState {
public:
	// The engine pointer is borrowed and has to outlive the view. Nothing is cached here: each
	// question is answered by a new call or field read when the machine asks it.
	explicit EngineView(const struct velmora_baresip *engine) : engine_(engine) {}

	bool audioInterrupted() const override { return velmora::media::audiosess_is_interrupted(); }
	bool pathAvailable() const override { return velmora_baresip_path_available(engine_); }
	bool roamingPending() const override { return velmora_netroam_pending(); }
	bool flowLost() const override { return engine_->flow_lost != 0; }

private:
	const struct velmora_baresip *engine_;
};

}  // namespace

/* The machine with its clock and its view of the engine. */
struct velmora_baresip_hold {
	explicit velmora_baresip_hold(const struct velmora_baresip *engine) : view(engine), machine(clock, view) {}

	// The order of these members matters: the machine is constructed from the clock and the view,
	// and being last it is destroyed first, while both still exist.
	ua::ReClock clock;
	EngineView view;
	HoldMachine machine;
};

/* One call entry as the machine sees it: its user-agent call, its path flag, the engine's
 * reports and the ending of calls. */
struct velmora_baresip_hold_call final : public HoldCall {
	// Both pointers are borrowed. The object itself belongs to the entry's hold_call field from a
	// successful attach until the detach deletes it.
	velmora_baresip_hold_call(struct velmora_baresip *e, struct velmora_baresip_call *c) : engine(e), entry(c) {}

	// An entry may have no user-agent call. The queries then answer false, stopAudio does nothing,
	// and the operations with a result return ENOTCONN.
	bool isOnHold() const override { return entry->call && entry->call->isOnHold(); }
	bool isEstablished() const override { return entry->call && entry->call->isEstablished(); }
	bool refreshAllowed() const override { return entry->call && entry->call->refreshAllowed(); }
	bool sdpChangeAllowed() const override { return entry->call && entry->call->sdpChangeAllowed(); }

	int sendHold(bool held) override
	{
		if (!entry->call)
			return VELMORA_ENOTCONN;
		// The guard lasts until sendHold has returned, so a local SDP event raised during it finds
		// the flag set and velmora_baresip_hold_event leaves it out.
		Sending scope(*this);
		return entry->call->sendHold(held);
	}

	int resendOffer() override
	{
		if (!entry->call)
			return VELMORA_ENOTCONN;
		Sending scope(*this);
		return entry->call->resendOffer();
	}

	int revertHold() override { return entry->call ? entry->call->revertHold() : VELMORA_ENOTCONN; }

	bool pathChanged() const override { return entry->path_changed != 0; }
	bool hasAudio() const override { return entry->call && entry->call->hasAudio(); }
	bool audioStarted() const override { return entry->call && entry->call->audioStarted(); }

	void stopAudio() override
	{
		if (entry->call)
			entry->call->stopAudio();
	}

	int updateAudio() override { return entry->call ? entry->call->updateAudio() : VELMORA_ENOTCONN; }

	void report(HoldReport state, const char *cause) override
	{
		// The cast requires the values of HoldReport to be the same numbers as the VELMORA_CALL_
		// states.
		velmora_baresip_report(engine, entry, static_cast<int>(state), cause);
	}

	void end() override
	{
		/* frees the entry, and with it this object */
		struct velmora_baresip *e = engine;
		// Read before the call is ended, because ending it may already free the entry and this
		// object. From then on only the two locals are used: the lookup by generation finds the
		// entry if it is still there, and finds nothing if it went, which avoids a second free.
		const uint64_t generation = entry->generation;
		velmora_baresip_end_call(e, entry, 0, nullptr);
		if (struct velmora_baresip_call *left = velmora_baresip_call_of_generation(e, generation))
			velmora_baresip_call_free(e, left);
	}

	/* Marks the time the machine has the user agent send an offer: the CALL_LOCAL_SDP raised
	 * from inside is the machine's own doing, not an event for it. */
	class Sending {
	public:
		explicit Sending(velmora_baresip_hold_call &call) : call_(call) { call_.sending = true; }
		~Sending() { call_.sending = false; }

	private:
		velmora_baresip_hold_call &call_;
	};

	struct velmora_baresip *engine;
	struct velmora_baresip_call *entry;
	bool sending = false;
};

namespace {

// Null before velmora_baresip_hold_init and after velmora_baresip_hold_close, so callers test the
// result and fall back to a default or an error.
HoldMachine *machine_of(const struct velmora_baresip *engine)
{
	return engine->hold ? &engine->hold->machine : nullptr;
}

}  // namespace

int velmora_baresip_hold_init(struct velmora_baresip *engine)
{
	// A second init is refused, since replacing the pointer would lose the running machine and the
	// calls attached to it.
	if (engine->hold)
		return VELMORA_EALREADY;
	engine->hold = new (std::nothrow) velmora_baresip_hold(engine);
	return engine->hold ? 0 : VELMORA_ENOMEM;
}

void velmora_baresip_hold_close(struct velmora_baresip *engine)
{
	delete engine->hold;  /* its timers with it */
	engine->hold = nullptr;
}

int velmora_baresip_hold_attach(struct velmora_baresip *engine, struct velmora_baresip_call *entry)
{
	HoldMachine *machine = machine_of(engine);
	if (!machine)
		return VELMORA_ENOENT;
	auto *call = new (std::nothrow) velmora_baresip_hold_call(engine, entry);
	if (!call)
		return VELMORA_ENOMEM;
	// A failed allocation inside the machine is turned into an error code here, so this exception
	// does not travel up to callers that expect a result.
	try {
		machine->attach(*call);
	} catch (const std::bad_alloc &) {
		delete call;
		return VELMORA_ENOMEM;
	}
	// Set only after the machine has accepted the object, so a failed attach leaves the entry
	// without a hold_call and a later detach returns early.
	entry->hold_call = call;
	return 0;
}

void velmora_baresip_hold_detach(struct velmora_baresip *engine, struct velmora_baresip_call *entry)
{
	if (!entry->hold_call)
		return;
	// The machine has to let go of the object before it is deleted. If the machine was closed
	// first, that step is skipped and the object is still freed.
	if (HoldMachine *machine = machine_of(engine))
		machine->detach(*entry->hold_call);
	delete entry->hold_call;
	entry->hold_call = nullptr;
}

HoldFields velmora_baresip_hold_fields(const struct velmora_baresip *engine, const struct velmora_baresip_call *entry)
{
	const HoldMachine *machine = machine_of(engine);
	// With no machine, no attached object or no fields known for it, the caller gets default
	// fields. The result is a copy, so it does not follow later changes in the machine.
	const HoldFields *fields = machine && entry->hold_call ? machine->fields(*entry->hold_call) : nullptr;
	return fields ? *fields : HoldFields{};
}

int velmora_baresip_reported_hold_state(const struct velmora_baresip *engine, const struct velmora_baresip_call *entry)
{
	const HoldMachine *machine = machine_of(engine);
	// A call the machine does not handle is reported as active, since no hold state exists for it.
	if (!machine || !entry->hold_call)
		return VELMORA_CALL_ACTIVE;
	return static_cast<int>(machine->reportedHoldState(*entry->hold_call));
}

struct velmora_baresip_call *velmora_baresip_hold_owner(const struct velmora_baresip *engine)
{
	const HoldMachine *machine = machine_of(engine);
	const HoldCall *owner = machine ? machine->holdOwner() : nullptr;
	// The downcast holds because velmora_baresip_hold_attach hands the machine only objects of
	// this type.
	return owner ? static_cast<const velmora_baresip_hold_call *>(owner)->entry : nullptr;
}

void velmora_baresip_hold_event(struct velmora_baresip *engine, struct velmora_baresip_call *entry, int type,
				const std::string &text)
{
	HoldMachine *machine = machine_of(engine);
	velmora_baresip_hold_call *call = entry->hold_call;
	if (!machine || !call)
		return;
	switch (type) {
	case ua::EVENT_CALL_ESTABLISHED:
		machine->callEstablished(*call);
		break;
	case ua::EVENT_CALL_RTPESTAB:
	case ua::EVENT_CALL_MENC:
		// Either event counts as the start of media, so the machine can be told more than once for
		// the same call.
		machine->callMediaStarted(*call);
		break;
	case ua::EVENT_CALL_LOCAL_SDP:
		if (!call->sending)
			machine->callLocalSdp(*call);
		break;
	case ua::EVENT_CALL_REMOTE_SDP:
		// Text other than "offer" or "answer" is ignored, so the machine is not given a guessed
		// direction.
		if (text == "offer")
			machine->callRemoteSdp(*call, HoldSdp::Offer);
		else if (text == "answer")
			machine->callRemoteSdp(*call, HoldSdp::Answer);
		break;
	case ua::EVENT_CALL_HOLD:
		machine->callHold(*call);
		break;
	case ua::EVENT_CALL_RESUME:
		machine->callResume(*call);
		break;
	case ua::EVENT_CALL_OFFER_REFUSED:
		machine->callOfferRefused(*call);
		break;
	default:
		break;
	}
}

void velmora_baresip_hold_audio_activated(struct velmora_baresip *engine)
{
	if (HoldMachine *machine = machine_of(engine))
		machine->audioSessionActivated();
}

int velmora_baresip_exec_set_hold(struct velmora_baresip *engine, struct velmora_baresip_command *record)
{
	struct velmora_baresip_call *entry = velmora_baresip_find_call(engine, record->text[0]);
	HoldMachine *machine = machine_of(engine);
	// An unknown call id and an entry that was never attached to the machine both give ENOENT.
	if (!entry || !entry->call || !entry->hold_call || !machine)
		return VELMORA_ENOENT;
	// A non-zero flag asks for hold and zero for resume; the machine's own result becomes the
	// result of the command.
	return machine->setHold(entry->hold_call, record->flag_a != 0);
}
