using System;
using System.Collections.Generic;

namespace Demo
{
    public class Counter
    {
        private readonly Dictionary<string, int> counts = new Dictionary<string, int>();

        public void Add(string key)
        {
            counts.TryGetValue(key, out var n);
            counts[key] = n + 1;
        }

        public static void Main(string[] args)
        {
            var c = new Counter();
            c.Add("α");
            Console.WriteLine($"count = {c.counts.Count}");
        }
    }
}
