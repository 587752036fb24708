package com.tavrin.kiv.sql;

import java.math.BigDecimal;
import java.util.UUID;

/** One statement parameter: getters answer what the test set, setters
 *  record the output value. */
public class ZSQLParam {
    final Calls calls = new Calls();
    int type;
    /** getMode answers these in turn, the last one from then on. */
    short[] modes = {1};
    private int modeCalls;
    boolean isNull;
    boolean booleanValue;
    byte byteValue;
    byte[] bytes;
    int dateValue, intValue, timeValue;
    BigDecimal decimal;
    double doubleValue;
    float floatValue;
    UUID guid;
    long longValue;
    short shortValue;
    String string;
    int[] timestamp;
    /** The output value a setter was given, and the setter. */
    Object out;
    String outSetter;

    ZSQLParam(int type) { this.type = type; }

    boolean getBoolean() { calls.record("getBoolean"); return booleanValue; }
    byte getByte() { calls.record("getByte"); return byteValue; }
    byte[] getBytes() { calls.record("getBytes"); return bytes; }
    int getDate() { calls.record("getDate"); return dateValue; }
    BigDecimal getDecimal() { calls.record("getDecimal"); return decimal; }
    double getDouble() { calls.record("getDouble"); return doubleValue; }
    float getFloat() { calls.record("getFloat"); return floatValue; }
    UUID getGuid() { calls.record("getGuid"); return guid; }
    int getInt() { calls.record("getInt"); return intValue; }
    long getLong() { calls.record("getLong"); return longValue; }
    short getMode() {
        calls.record("getMode");
        return modes[Math.min(modeCalls++, modes.length - 1)];
    }
    short getShort() { calls.record("getShort"); return shortValue; }
    String getString() { calls.record("getString"); return string; }
    int getTime() { calls.record("getTime"); return timeValue; }
    int[] getTimestamp() { calls.record("getTimestamp"); return timestamp; }
    int getType() { calls.record("getType"); return type; }
    boolean isNull() { calls.record("isNull"); return isNull; }

    private void output(String setter, Object v) { out = v; outSetter = setter; calls.record(setter); }
    void setBinary(byte[] v) { output("setBinary", v); }
    void setBool(boolean v) { output("setBool", v); }
    void setByte(byte v) { output("setByte", v); }
    void setDate(int v) { output("setDate", v); }
    void setDecimal(String v) { output("setDecimal", v); }
    void setDouble(double v) { output("setDouble", v); }
    void setFloat(float v) { output("setFloat", v); }
    void setGuid(String v) { output("setGuid", v); }
    void setInt(int v) { output("setInt", v); }
    void setLong(long v) { output("setLong", v); }
    void setNull(boolean v) { output("setNull", v); }
    void setShort(short v) { output("setShort", v); }
    void setString(String v) { output("setString", v); }
    void setTime(int v) { output("setTime", v); }
    void setTimestamp(int[] v) { output("setTimestamp", v); }
}
