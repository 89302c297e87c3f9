package main

import (
	"fmt"
	"strings"
)

// Stack is a LIFO of strings.
type Stack struct {
	items []string
}

func (s *Stack) Push(v string) {
	s.items = append(s.items, v)
}

func (s *Stack) Pop() (string, bool) {
	if len(s.items) == 0 {
		return "", false
	}
	v := s.items[len(s.items)-1]
	s.items = s.items[:len(s.items)-1]
	return v, true
}

func main() {
	s := &Stack{}
	s.Push(strings.ToUpper("héllo"))
	v, ok := s.Pop()
	fmt.Println(v, ok, 42)
}
