package com.norq.sysmgt.tesk.VorelAgent;

import java.util.ArrayList;
import java.util.List;

/** Collects what the trend viewer natives append. Thread-safe. */
public class Accumulator {
    private final List<String> texts = new ArrayList<>();
    private final List<Integer> ints = new ArrayList<>();
    private final List<Float> floats = new ArrayList<>();

    public synchronized void AppendCompUnicode(String text) { texts.add(text); }

    public synchronized void AppendInt(int value) { ints.add(value); }

    public synchronized void AppendFloat(float value) { floats.add(value); }

    public synchronized List<String> texts() { return new ArrayList<>(texts); }

    public synchronized List<Integer> ints() { return new ArrayList<>(ints); }

    public synchronized List<Float> floats() { return new ArrayList<>(floats); }

    public synchronized void clear() {
        texts.clear();
        ints.clear();
        floats.clear();
    }
}
