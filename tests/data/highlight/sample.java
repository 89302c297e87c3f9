package demo;

import java.util.ArrayList;
import java.util.List;

/** A bounded list of names. */
public class NameList {
    private final List<String> names = new ArrayList<>();
    private final int limit;

    public NameList(int limit) {
        this.limit = limit;
    }

    @Override
    public String toString() {
        return String.join(", ", names);
    }

    public boolean add(String name) {
        if (names.size() >= limit) {
            return false;
        }
        names.add(name);
        return true;
    }
}
