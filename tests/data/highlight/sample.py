#!/usr/bin/env python3
"""Small inventory tool.

Keeps items in a dict — with "quotes" & <brackets>.
"""
import json
from dataclasses import dataclass


@dataclass
class Item:
    name: str
    count: int = 0


class Inventory:
    def __init__(self):
        self.items = {}

    def add(self, name, count=1):
        # don't allow negative counts
        if count < 0:
            raise ValueError('negative count')
        item = self.items.setdefault(name, Item(name))
        item.count += count
        return item

    async def fetch(self, url):
        return None


def main():
    inv = Inventory()
    inv.add("apple", 3)
    print(json.dumps({k: v.count for k, v in inv.items.items()}))
    return True if inv.items else None


if __name__ == "__main__":
    main()
