// The outcome of a validation call: whether the object broke a rule or the
// node itself failed, the blame for the peer that sent it, the reason token
// and reject code for a "reject" message, a debug text, and whether damaged
// data may be the cause. A plain value owned by the caller; not thread-safe.
#ifndef TAVRIN_VALIDATION_VALIDATIONSTATE_H
#define TAVRIN_VALIDATION_VALIDATIONSTATE_H

#include <string>

/** Reject codes of the peer "reject" message. */
static const unsigned int REJECT_MALFORMED = 0x01;
static const unsigned int REJECT_INVALID = 0x10;
static const unsigned int REJECT_OBSOLETE = 0x11;
static const unsigned int REJECT_DUPLICATE = 0x12;
static const unsigned int REJECT_NONSTANDARD = 0x40;
static const unsigned int REJECT_INSUFFICIENT_FEE = 0x42;
/** Codes from here upward are the node's own and never sent to peers. */
static const unsigned int REJECT_INTERNAL = 0x100;
static const unsigned int REJECT_HIGH_FEE = 0x100;
static const unsigned int REJECT_ALREADY_KNOWN = 0x101;
static const unsigned int REJECT_CONFLICT = 0x102;

class CValidationState
{
private:
    enum mode_state {
        MODE_VALID,   //!< everything ok
        MODE_INVALID, //!< the object broke a rule
        MODE_ERROR,   //!< the node itself failed (disk, database, memory)
    } mode = MODE_VALID;
    int nDoS = 0;
    std::string strRejectReason;
    unsigned int nRejectCode = 0;
    bool fCorruptionPossible = false;
    std::string strDebugMessage;

public:
    /** Records a rule failure with blame `level`. Reason, code, flag and debug
     *  text are always replaced; the blame adds up and the mode becomes
     *  invalid only while the record is not in the error mode. Returns `ret`. */
    bool DoS(int level, bool ret = false, unsigned int chRejectCodeIn = 0, const std::string& strRejectReasonIn = "",
             bool corruptionIn = false, const std::string& strDebugMessageIn = "")
    {
        nRejectCode = chRejectCodeIn;
        strRejectReason = strRejectReasonIn;
        fCorruptionPossible = corruptionIn;
        strDebugMessage = strDebugMessageIn;
        if (mode == MODE_ERROR) return ret;
        nDoS += level;
        mode = MODE_INVALID;
        return ret;
    }

    /** A rule failure without blame. */
    bool Invalid(bool ret = false, unsigned int chRejectCodeIn = 0, const std::string& strRejectReasonIn = "",
                 const std::string& strDebugMessageIn = "")
    {
        return DoS(0, ret, chRejectCodeIn, strRejectReasonIn, false, strDebugMessageIn);
    }

    /** A failure of the node itself. The reason is kept only when the record
     *  was still valid, so an earlier rule failure keeps its reason. False. */
    bool Error(const std::string& strRejectReasonIn)
    {
        if (mode == MODE_VALID) strRejectReason = strRejectReasonIn;
        mode = MODE_ERROR;
        return false;
    }

    bool IsValid() const { return mode == MODE_VALID; }
    bool IsInvalid() const { return mode == MODE_INVALID; }
    bool IsError() const { return mode == MODE_ERROR; }

    /** When invalid, gives the blame through nDoSOut and returns true. */
    bool IsInvalid(int& nDoSOut) const
    {
        if (!IsInvalid()) return false;
        nDoSOut = nDoS;
        return true;
    }

    bool CorruptionPossible() const { return fCorruptionPossible; }
    /** Marks the failure as one that damaged data may have caused. */
    void SetCorruptionPossible() { fCorruptionPossible = true; }
    unsigned int GetRejectCode() const { return nRejectCode; }
    std::string GetRejectReason() const { return strRejectReason; }
    std::string GetDebugMessage() const { return strDebugMessage; }
};

/** "<reason>[, <debug message>] (code <n>)". */
std::string FormatStateMessage(const CValidationState& state);

#endif
