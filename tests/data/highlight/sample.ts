interface User {
  id: number;
  name: string;
  email?: string;
}

export async function loadUsers(url: string): Promise<User[]> {
  const res = await fetch(url);
  if (!res.ok) {
    throw new Error(`HTTP ${res.status}`);
  }
  return (await res.json()) as User[];
}

@Component({ selector: 'user-list' })
export class UserList {
  private users: Array<User> = [];
  count(): number {
    return this.users.length;
  }
}
